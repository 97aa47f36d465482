/* Store driver for Linux: the records of co_storedrv.h in one file.
 *
 * File: "COPS", format version (2 bytes), record count (2 bytes); per record its id, three
 * zero bytes, its length (4 bytes) and its data; last the CRC-32 (IEEE 802.3) of everything
 * before it. Numbers little-endian.
 *
 * A new set is written to "<file>.tmp", synced, renamed over the file and the directory is
 * synced: the file's name always leads to a complete set, the old one or the new one. The
 * file is never written in place, so a set checked through an open descriptor stays what was
 * checked while it is read. A file that fails the checks is ignored whole, with a message on
 * standard error. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "co_storedrv.h"

/* Default path of the store file: the build sets it (COSTACK_STORE_FILE); the fallback keeps
 * a build outside CMake at the same default. */
#ifndef CODRV_STORE_FILE
#define CODRV_STORE_FILE "/var/lib/costack/parameters.store"
#endif

extern "C" {
char store_file_name[256] = CODRV_STORE_FILE;
}

namespace {

constexpr UNSIGNED8 MAGIC[4] = {'C', 'O', 'P', 'S'};
constexpr UNSIGNED16 FORMAT_VERSION = 1u;
constexpr off_t FILE_HEADER = 8;
constexpr off_t RECORD_HEADER = 8;
constexpr off_t CRC_SIZE = 4;
/* larger files are not ours */
constexpr off_t FILE_MAX = 16 * 1024 * 1024;
constexpr size_t CHUNK = 256;

enum class Verdict { OK, FOREIGN, NEWER, DAMAGED, UNREADABLE };

struct Record {
    UNSIGNED8 id;
    off_t at; /* offset of the data */
    UNSIGNED32 len;
};

UNSIGNED32 crc32(UNSIGNED32 crc, const UNSIGNED8 *p, size_t n) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

UNSIGNED16 le16(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED16>(p[0] | (p[1] << 8));
}

UNSIGNED32 le32(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED32>(p[0]) | (static_cast<UNSIGNED32>(p[1]) << 8) |
           (static_cast<UNSIGNED32>(p[2]) << 16) | (static_cast<UNSIGNED32>(p[3]) << 24);
}

void putLe16(UNSIGNED8 *p, UNSIGNED32 v) {
    p[0] = static_cast<UNSIGNED8>(v);
    p[1] = static_cast<UNSIGNED8>(v >> 8);
}

void putLe32(UNSIGNED8 *p, UNSIGNED32 v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}

/* All n bytes at offset at, or false. */
bool readAt(int fd, off_t at, void *pDst, size_t n) {
    UNSIGNED8 *p = static_cast<UNSIGNED8 *>(pDst);
    while (n > 0u) {
        const ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        at += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

/* Check the open file; visit(record) for each record of a set that passes. errno holds the
 * cause of UNREADABLE. */
template <typename Visit>
Verdict check(int fd, Visit visit) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Verdict::UNREADABLE;
    const off_t size = st.st_size;
    UNSIGNED8 head[FILE_HEADER] = {};
    const size_t headLen = size < FILE_HEADER ? static_cast<size_t>(size) : FILE_HEADER;
    if (!readAt(fd, 0, head, headLen))
        return headLen == 0u ? Verdict::DAMAGED : Verdict::UNREADABLE;
    const size_t magicLen = headLen < sizeof MAGIC ? headLen : sizeof MAGIC;
    if (memcmp(head, MAGIC, magicLen) != 0 || size > FILE_MAX) return Verdict::FOREIGN;
    if (size < FILE_HEADER + CRC_SIZE) return Verdict::DAMAGED;
    if (le16(head + 4) != FORMAT_VERSION) return Verdict::NEWER;

    UNSIGNED8 buf[CHUNK];
    UNSIGNED32 crc = 0u;
    for (off_t at = 0; at < size - CRC_SIZE;) {
        const off_t left = size - CRC_SIZE - at;
        const size_t n = left < static_cast<off_t>(CHUNK) ? static_cast<size_t>(left) : CHUNK;
        if (!readAt(fd, at, buf, n)) return Verdict::UNREADABLE;
        crc = crc32(crc, buf, n);
        at += static_cast<off_t>(n);
    }
    if (!readAt(fd, size - CRC_SIZE, buf, CRC_SIZE)) return Verdict::UNREADABLE;
    if (le32(buf) != crc) return Verdict::DAMAGED;

    /* the CRC matched: the layout must still add up exactly, ids once each */
    UNSIGNED8 seen[32] = {};
    const UNSIGNED16 count = le16(head + 6);
    off_t at = FILE_HEADER;
    for (UNSIGNED16 i = 0u; i < count; i++) {
        if (size - CRC_SIZE - at < RECORD_HEADER) return Verdict::DAMAGED;
        if (!readAt(fd, at, buf, RECORD_HEADER)) return Verdict::UNREADABLE;
        const Record r = {buf[0], at + RECORD_HEADER, le32(buf + 4)};
        if (buf[1] != 0u || buf[2] != 0u || buf[3] != 0u || (seen[r.id / 8u] >> (r.id % 8u)) & 1u)
            return Verdict::DAMAGED;
        if (static_cast<off_t>(r.len) > size - CRC_SIZE - r.at) return Verdict::DAMAGED;
        seen[r.id / 8u] = static_cast<UNSIGNED8>(seen[r.id / 8u] | (1u << (r.id % 8u)));
        at = r.at + static_cast<off_t>(r.len);
    }
    if (at != size - CRC_SIZE) return Verdict::DAMAGED;

    at = FILE_HEADER;
    for (UNSIGNED16 i = 0u; i < count; i++) {
        (void)readAt(fd, at, buf, RECORD_HEADER);
        const Record r = {buf[0], at + RECORD_HEADER, le32(buf + 4)};
        visit(r);
        at = r.at + static_cast<off_t>(r.len);
    }
    return Verdict::OK;
}

/* Once per file state: the same damaged file is met at every reset. */
void report(int fd, Verdict v, int err) {
    static struct stat last;
    static Verdict lastVerdict = Verdict::OK;
    struct stat st = {};
    const bool known = fd >= 0 && fstat(fd, &st) == 0;
    if (known && v == lastVerdict && st.st_dev == last.st_dev && st.st_ino == last.st_ino &&
        st.st_size == last.st_size && st.st_mtim.tv_sec == last.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == last.st_mtim.tv_nsec) {
        return;
    }
    if (known) last = st;
    lastVerdict = v;
    const char *why = "";
    switch (v) {
        case Verdict::FOREIGN:
            why = "not a parameter store file";
            break;
        case Verdict::NEWER:
            why = "written in a format this program does not know";
            break;
        case Verdict::DAMAGED:
            why = "damaged or cut short (length or CRC check failed)";
            break;
        case Verdict::UNREADABLE:
            why = strerror(err);
            break;
        case Verdict::OK:
            return;
    }
    fprintf(stderr, "parameter store %s: %s; its parameters are ignored\n", store_file_name, why);
}

/* Appends to the new file and keeps the CRC of what it wrote. */
struct Writer {
    int fd;
    UNSIGNED32 crc;
    bool failed;

    void put(const void *pData, size_t n, bool counted = true) {
        const UNSIGNED8 *p = static_cast<const UNSIGNED8 *>(pData);
        if (counted) crc = crc32(crc, p, n);
        while (!failed && n > 0u) {
            const ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed = true;
                return;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    void record(UNSIGNED8 id, UNSIGNED32 len) {
        UNSIGNED8 h[RECORD_HEADER] = {id, 0u, 0u, 0u};
        putLe32(h + 4, len);
        put(h, sizeof h);
    }

    void copy(int from, off_t at, UNSIGNED32 len) {
        UNSIGNED8 buf[CHUNK];
        while (!failed && len > 0u) {
            const size_t n = len < CHUNK ? len : CHUNK;
            if (!readAt(from, at, buf, n)) {
                failed = true;
                return;
            }
            put(buf, n);
            at += static_cast<off_t>(n);
            len -= static_cast<UNSIGNED32>(n);
        }
    }
};

const CO_STORE_RECORD_T *findIn(const CO_STORE_RECORD_T *pRecords, UNSIGNED8 count, UNSIGNED8 id) {
    for (UNSIGNED8 i = 0u; i < count; i++)
        if (pRecords[i].id == id) return &pRecords[i];
    return nullptr;
}

bool syncDirectory(const char *path) {
    char dir[sizeof store_file_name];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) {
        snprintf(dir, sizeof dir, "%s", ".");
    } else {
        slash[slash == dir ? 1 : 0] = '\0';
    }
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

/* The new set into tmp: the old set's records that are not replaced, then the given ones. */
bool writeSet(int fd, int old, const CO_STORE_RECORD_T *pRecords, UNSIGNED8 count) {
    UNSIGNED32 kept = 0u;
    if (old >= 0) {
        (void)check(old, [&](const Record &r) {
            if (findIn(pRecords, count, r.id) == nullptr) kept++;
        });
    }
    UNSIGNED32 total = kept;
    for (UNSIGNED8 i = 0u; i < count; i++)
        if (pRecords[i].pData != nullptr) total++;

    Writer w = {fd, 0u, false};
    UNSIGNED8 head[FILE_HEADER] = {MAGIC[0], MAGIC[1], MAGIC[2], MAGIC[3]};
    putLe16(head + 4, FORMAT_VERSION);
    putLe16(head + 6, total);
    w.put(head, sizeof head);
    if (old >= 0) {
        (void)check(old, [&](const Record &r) {
            if (findIn(pRecords, count, r.id) != nullptr) return;
            w.record(r.id, r.len);
            w.copy(old, r.at, r.len);
        });
    }
    for (UNSIGNED8 i = 0u; i < count; i++) {
        if (pRecords[i].pData == nullptr) continue;
        w.record(pRecords[i].id, pRecords[i].len);
        w.put(pRecords[i].pData, pRecords[i].len);
    }
    UNSIGNED8 crc[CRC_SIZE];
    putLe32(crc, w.crc);
    w.put(crc, sizeof crc, false);
    return !w.failed && fsync(fd) == 0;
}

}  // namespace

extern "C" {

RET_T codrvStoreWrite(const CO_STORE_RECORD_T *pRecords, UNSIGNED8 count) {
    if (pRecords == nullptr && count != 0u) return RET_INVALID_PARAMETER;
    for (UNSIGNED8 i = 0u; i < count; i++) {
        if (findIn(pRecords, i, pRecords[i].id) != nullptr) return RET_INVALID_PARAMETER;
    }
    char tmp[sizeof store_file_name + 4];
    if (store_file_name[0] == '\0' ||
        snprintf(tmp, sizeof tmp, "%s.tmp", store_file_name) >= static_cast<int>(sizeof tmp)) {
        return RET_HARDWARE_ERROR;
    }

    int old = open(store_file_name, O_RDONLY | O_CLOEXEC);
    if (old < 0 && errno != ENOENT) {
        report(-1, Verdict::UNREADABLE, errno);
        return RET_HARDWARE_ERROR;
    }
    if (old >= 0) {
        const Verdict v = check(old, [](const Record &) {});
        if (v == Verdict::UNREADABLE) {
            /* replacing it would lose the records that are not rewritten */
            report(old, v, errno);
            close(old);
            return RET_HARDWARE_ERROR;
        }
        if (v != Verdict::OK) {
            /* nothing of it is kept: the new set replaces it */
            report(old, v, 0);
            close(old);
            old = -1;
        }
    }

    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeSet(fd, old, pRecords, count);
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (old >= 0) close(old);
    if (ok) ok = rename(tmp, store_file_name) == 0;
    if (!ok) {
        if (fd >= 0) (void)unlink(tmp);
        return RET_HARDWARE_ERROR;
    }
    /* in place now, but not yet certain to survive a power cut */
    return syncDirectory(store_file_name) ? RET_OK : RET_HARDWARE_ERROR;
}

RET_T codrvStoreRead(UNSIGNED8 id, UNSIGNED8 *pData, UNSIGNED32 maxLen, UNSIGNED32 *pLen) {
    if (pLen == nullptr || (pData == nullptr && maxLen != 0u)) return RET_INVALID_PARAMETER;
    if (store_file_name[0] == '\0') return RET_VALUE_NOT_AVAILABLE;
    const int fd = open(store_file_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return RET_VALUE_NOT_AVAILABLE;
        report(-1, Verdict::UNREADABLE, errno);
        return RET_HARDWARE_ERROR;
    }
    Record found = {id, 0, 0u};
    bool have = false;
    const Verdict v = check(fd, [&](const Record &r) {
        if (r.id == id) {
            found = r;
            have = true;
        }
    });
    RET_T ret = RET_OK;
    if (v != Verdict::OK) {
        report(fd, v, errno);
        ret = v == Verdict::UNREADABLE ? RET_HARDWARE_ERROR : RET_ERROR_STORE;
    } else if (!have) {
        ret = RET_VALUE_NOT_AVAILABLE;
    } else if (found.len > maxLen) {
        ret = RET_OUT_OF_MEMORY;
    } else if (found.len > 0u && !readAt(fd, found.at, pData, found.len)) {
        report(fd, Verdict::UNREADABLE, errno);
        ret = RET_HARDWARE_ERROR;
    } else {
        *pLen = found.len;
    }
    close(fd);
    return ret;
}

}  // extern "C"

/* lss-device: the LSS test device on a CAN line, for the end-to-end tests.
 *     lss-device -D DEVICE [-b KBIT] [-s STORE_FILE] [-S SERIAL]
 * Built without a node-id: it waits in LSS until a master gives it one. STORE_FILE keeps the
 * LSS configuration (node-id and bit timing) across restarts; SERIAL (hex) is its serial
 * number (0x1018 sub 4). Prints each NMT state it enters and each LSS state change, one line
 * each. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lss_device.h"

namespace {

const char *storePath = NULL;

/* The file holds "<node-id> <bit timing>\n" in decimal. */
RET_T loadConfig(CO_LSS_CONFIG_T *pConfig) {
    FILE *f = fopen(storePath, "r");
    if (f == NULL) return errno == ENOENT ? RET_VALUE_NOT_AVAILABLE : RET_HARDWARE_ERROR;
    unsigned nodeId = 0;
    unsigned bitTiming = 0;
    const int n = fscanf(f, "%u %u", &nodeId, &bitTiming);
    fclose(f);
    if (n != 2 || nodeId > 0xFFu || bitTiming > 0xFFu) {
        fprintf(stderr, "lss-device: %s is no LSS configuration, ignored\n", storePath);
        return RET_ERROR_STORE;
    }
    pConfig->nodeId = static_cast<UNSIGNED8>(nodeId);
    pConfig->bitTiming = static_cast<UNSIGNED8>(bitTiming);
    return RET_OK;
}

/* The directory entry of a rename made durable. */
bool syncDirectoryOf(const char *path) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == NULL) {
        snprintf(dir, sizeof dir, ".");
    } else {
        slash[slash == dir ? 1 : 0] = '\0';
    }
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

/* A new file beside the old one, synced and renamed over it: a cut leaves one of the two. */
RET_T storeConfig(const CO_LSS_CONFIG_T *pConfig) {
    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", storePath) >= static_cast<int>(sizeof tmp)) {
        return RET_HARDWARE_ERROR;
    }
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return RET_HARDWARE_ERROR;
    char text[16];
    const int len = snprintf(text, sizeof text, "%u %u\n", static_cast<unsigned>(pConfig->nodeId),
                             static_cast<unsigned>(pConfig->bitTiming));
    const bool ok = write(fd, text, static_cast<size_t>(len)) == len && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(tmp, storePath) != 0) {
        (void)unlink(tmp);
        return RET_HARDWARE_ERROR;
    }
    if (!syncDirectoryOf(storePath)) return RET_HARDWARE_ERROR;
    printf("LSS configuration stored: node-id %u, bit timing %u\n",
           static_cast<unsigned>(pConfig->nodeId), static_cast<unsigned>(pConfig->bitTiming));
    return RET_OK;
}

const CO_LSS_STORE_T kFileStore = {loadConfig, storeConfig};

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute != CO_FALSE) {
        printf("NMT state %u, node-id %u\n", static_cast<unsigned>(newState),
               static_cast<unsigned>(coNmtGetNodeId()));
    }
    return RET_OK;
}

void usage() {
    fprintf(stderr, "use: lss-device -D device [-b kbit] [-s store-file] [-S serial]\n");
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    int baud = 250;
    const char *device = NULL;
    int c;
    while ((c = getopt(argc, argv, "b:D:s:S:")) != -1) {
        switch (c) {
            case 'b':
                baud = atoi(optarg);
                break;
            case 'D':
                device = optarg;
                break;
            case 's':
                storePath = optarg;
                break;
            case 'S':
                lssDeviceSetSerial(static_cast<UNSIGNED32>(strtoul(optarg, NULL, 16)));
                break;
            default:
                usage();
                return 64;
        }
    }
    if (device == NULL) {
        usage();
        return 64;
    }
    snprintf(can_device_name, sizeof can_device_name, "%s", device);
    if (storePath != NULL) coLssSetStore(&kFileStore);
    if (codrvCanInit(static_cast<UNSIGNED16>(baud)) != RET_OK) return 1;
    if (coCanOpenStackInit(NULL) != RET_OK) return 2;
    if (codrvTimerSetup(CO_TIMER_INTERVAL) != RET_OK) return 3;
    if (coEventRegister_NMT(nmtInd) != RET_OK) return 4;
    if (codrvCanEnable() != RET_OK) return 5;
    printf("node-id %u, NMT state %u\n", static_cast<unsigned>(coNmtGetNodeId()),
           static_cast<unsigned>(coNmtGetState()));
    puts("== Going into application loop ==");
    CO_LSS_STATE_T lssState = coLssGetState();
    for (;;) {
        codrvWaitForEvent(2);
        coCommTask();
        if (coLssGetState() != lssState) {
            lssState = coLssGetState();
            puts(lssState == CO_LSS_STATE_CONFIGURATION ? "LSS configuration" : "LSS waiting");
        }
    }
}

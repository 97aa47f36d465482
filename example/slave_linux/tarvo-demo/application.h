/* Application data shared by main and the generated object dictionary: the text buffers
 * behind the Linux information objects 0x2001, 0x2003, 0x2004 and 0x2100. */
#ifndef APPLICATION_H
#define APPLICATION_H

#ifdef __cplusplus
extern "C" {
#endif

extern char uname[256];        /* 0x2001: first line of the kernel version */
extern char uptime[256];       /* 0x2003: refreshed when read */
extern char date[256];         /* 0x2004: refreshed when read */
extern char notification[100]; /* 0x2100: written by the bus, shown on the desktop */

#ifdef __cplusplus
}
#endif

#endif /* APPLICATION_H */

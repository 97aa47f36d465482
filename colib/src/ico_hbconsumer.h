/* Heartbeat consumer internals: the service's life cycle, the frames error control hands
 * it and its dictionary hooks (0x1016, CO_DTYPE_U32_ERRCTRL, key = the object index).
 *
 * Everything here exists only in a build with the service (CO_HB_CONSUMER 1u): the other
 * modules reach it from code that kCoHbConsumer leaves out of every other build. */
#ifndef ICO_HBCONSUMER_H
#define ICO_HBCONSUMER_H

#include "co_hbconsumer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every entry unused and idle, no indication registered. Stack variable initialisation. */
void icoHbConsumerVarInit(void);
/* Reset communication: entries from the defaults of 0x1016, each waiting for the first
 * heartbeat of its node. */
void icoHbConsumerSetDefaultValue(void);
/* A one-byte data frame on 0x700 + nodeId from another node (boot-up or heartbeat); state is
 * its data byte. */
void icoHbConsumerHandler(UNSIGNED8 nodeId, UNSIGNED8 state);

/* Dictionary hooks of 0x1016: sub 1..CO_ERR_CTRL_CNT are the entries (sub 0 is a constant of
 * the dictionary). The check refuses a set reserved byte (RET_SDO_INVALID_VALUE) and a time
 * for a node that another entry already supervises (RET_PARAMETER_INCOMPATIBLE, abort
 * 0x06040043); a changed entry waits for the first heartbeat of its node. */
void *icoHbConsumerGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T icoHbConsumerCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value);
RET_T icoHbConsumerObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex);

#ifdef __cplusplus
}

/* The device's switch, for the modules the service takes part in. */
constexpr bool kCoHbConsumer = CO_HB_CONSUMER != 0u;
#endif

#endif /* ICO_HBCONSUMER_H */

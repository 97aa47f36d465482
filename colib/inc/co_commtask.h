/* Stack start-up, the communication task and the CAN state events. */
#ifndef CO_COMMTASK_H
#define CO_COMMTASK_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_EVENT_CAN_STATE_CNT)
#error "gen_define.h must define CO_EVENT_CAN_STATE_CNT"
#endif
#if !defined(CO_EVENT_COMM_EVENT_CNT)
#error "gen_define.h must define CO_EVENT_COMM_EVENT_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Optional function that supplies the node-id. */
typedef UNSIGNED8 (*CO_NODE_ID_T)(void);
/* Optional parameter load function given to coCanOpenStackInit(). */
typedef RET_T (*CO_EVENT_STORE_T)(UNSIGNED8 area);

/* Service counts and node-id of the device, one element per CAN line. */
typedef struct {
    UNSIGNED16 objectCnt[1];
    UNSIGNED16 cobCnt[1];
    UNSIGNED16 pdoTrCnt[1];
    UNSIGNED16 pdoRecCnt[1];
    UNSIGNED8 sdoServerCnt[1];
    UNSIGNED8 sdoClientCnt[1];
    UNSIGNED8 errorCtrlCnt[1];
    UNSIGNED8 emcyErrHistCnt[1];
    UNSIGNED8 emcyConsCnt[1];
    UNSIGNED8 nodeId[1];
    CO_NODE_ID_T nodeIdFct[1];
} CO_SERVICE_INIT_VAL_T;

/* Argument of coCommTaskSet(). */
typedef enum {
    CO_COMMTASK_WAKE_TIMER = 0,
    CO_COMMTASK_WAKE_MESSAGE = 1,
    CO_COMMTASK_WAKE_EVENT = 2
} CO_COMMTASK_WAKE_T;

typedef void (*CO_EVENT_CAN_STATE_T)(CO_CAN_STATE_T canState);
typedef void (*CO_EVENT_COMM_EVENT_T)(CO_COMM_STATE_EVENT_T commEvent);

/* Generated per device (with its object dictionary): initialise every module, bind the
 * dictionary, create the services and run the NMT resets, which queue the boot-up message.
 * Returns RET_OK, RET_INVALID_PARAMETER for a non-NULL load function (no boot-up then), or
 * the first failing service initialisation's result. Main thread, once, before any
 * registration and before the timer driver starts. */
RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction);

/* Put every stack module into its initial state. Called by coCanOpenStackInit() only. */
void coCanOpenStackVarInit(const CO_SERVICE_INIT_VAL_T *pInitVals);

/* One pass of the stack: at most one received frame, due timers, deferred events, the
 * transmit queue and the CAN driver. Main loop only, never from a signal handler. */
void coCommTask(void);

/* Wake the communication task. Safe in signal context (the timer tick uses it). Values
 * outside CO_COMMTASK_WAKE_T are ignored. */
void coCommTaskSet(CO_COMMTASK_WAKE_T wake);

/* Report a CAN or queue condition; repeats are filtered. May call the CAN-state and
 * communication-event indications, the red LED and the bus-off error behaviour.
 * Called by the CAN driver and the message queues on the main thread. */
void coCommStateEvent(CO_COMM_STATE_EVENT_T stateEvent);

/* Register a CAN-state indication (CO_EVENT_CAN_STATE_CNT slots). RET_OK or
 * RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_CAN_STATE(CO_EVENT_CAN_STATE_T fct);

/* Register a communication-event indication (CO_EVENT_COMM_EVENT_CNT slots). RET_OK or
 * RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_COMM_EVENT(CO_EVENT_COMM_EVENT_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_COMMTASK_H */

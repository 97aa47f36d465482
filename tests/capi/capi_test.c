/* The stack's public interface must stay usable from C: every header on its own, then all. */
#include "co_datatype.h"
#include "co_cobhandler.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_emcy.h"
#include "co_errctrl.h"
#include "co_event.h"
#include "co_hbconsumer.h"
#include "co_led.h"
#include "co_lss.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_queue.h"
#include "co_sdoserver.h"
#include "co_store.h"
#include "co_storedrv.h"
#include "co_sync.h"
#include "co_timer.h"
#include "co_canopen.h"
#include "codrv_wire.h"

#include <stdio.h>

/* A C application takes the addresses of the calls it uses; linking proves they exist. */
typedef void (*any_fn)(void);
static const any_fn api[] = {
    (any_fn)coCanOpenStackVarInit, (any_fn)coCommTask, (any_fn)coCommTaskSet,
    (any_fn)coCommStateEvent, (any_fn)coEventRegister_CAN_STATE,
    (any_fn)coEventRegister_COMM_EVENT, (any_fn)coTimerInit, (any_fn)coTimerStart,
    (any_fn)coTimerStop, (any_fn)coTimerIsActive, (any_fn)coTimerAttrChange, (any_fn)coTimerTick,
    (any_fn)coOdInitOdPtr, (any_fn)coOdGetObjDescPtr, (any_fn)coOdGetObjAddr,
    (any_fn)coOdGetObjAttribute, (any_fn)coOdGetObjSize, (any_fn)coOdGetObj_u8,
    (any_fn)coOdGetObj_u16, (any_fn)coOdGetObj_u32, (any_fn)coOdGetObj_i8,
    (any_fn)coOdGetObj_i16, (any_fn)coOdGetObj_i32, (any_fn)coOdGetObj_r32,
    (any_fn)coOdPutObj_u8, (any_fn)coOdPutObj_u16, (any_fn)coOdPutObj_u32,
    (any_fn)coOdPutObj_i8, (any_fn)coOdPutObj_i16, (any_fn)coOdPutObj_i32,
    (any_fn)coOdPutObj_r32, (any_fn)coOdSetCobid, (any_fn)coOdVisStringSet,
    (any_fn)coOdDomainAddrSet, (any_fn)coOdGetDefaultVal_u8, (any_fn)coOdGetDefaultVal_u16,
    (any_fn)coOdGetDefaultVal_u32, (any_fn)coNumMemcpyPack, (any_fn)coNumMemcpyUnpack,
    (any_fn)coNumMemcpy, (any_fn)coSdoServerInit, (any_fn)coEventRegister_SDO_SERVER_READ,
    (any_fn)coEventRegister_SDO_SERVER_CHECK_WRITE, (any_fn)coEventRegister_SDO_SERVER_WRITE,
    (any_fn)coPdoTransmitInit, (any_fn)coPdoReceiveInit, (any_fn)coPdoReqNr,
    (any_fn)coPdoReqObj, (any_fn)coPdoObjIsMapped, (any_fn)coEventRegister_PDO,
    (any_fn)coEventRegister_PDO_REC_EVENT, (any_fn)coNmtInit, (any_fn)coEventRegister_NMT,
    (any_fn)coNmtLocalStateReq, (any_fn)coNmtGetState, (any_fn)coNmtGetNodeId,
    (any_fn)coErrorCtrlInit, (any_fn)coEventRegister_ERRCTRL, (any_fn)coEmcyProducerInit,
    (any_fn)coEmcyWriteReq, (any_fn)coEventRegister_EMCY, (any_fn)coLedInit,
    (any_fn)coLedSetGreen, (any_fn)coLedSetRed, (any_fn)coLedSetState,
    (any_fn)coEventRegister_LED_GREEN, (any_fn)coEventRegister_LED_RED,
    (any_fn)coQueueGetReceiveBuffer, (any_fn)coQueueReceiveBufferIsFilled,
    (any_fn)coQueueReceiveMessageAvailable, (any_fn)coQueueGetNextTransmitMessage,
    (any_fn)coQueueMsgTransmitted, (any_fn)coQueueMsgRefused, (any_fn)coQueueInit,
    (any_fn)codrvCanInit, (any_fn)codrvCanSetBitRate, (any_fn)codrvCanEnable,
    (any_fn)codrvCanDisable, (any_fn)codrvCanStartTransmission, (any_fn)codrvCanDriverHandler,
    (any_fn)codrvWaitForEvent, (any_fn)codrvTimerSetup, (any_fn)codrvHardwareInit,
    (any_fn)codrvCanEnableInterrupt, (any_fn)codrvCanDisableInterrupt,
};

int main(void) {
    size_t i;
    PDO_REC_MAP_TABLE_T table = {0};
    CO_CAN_FRAME_T frame = {0};
    CO_SW_TIMER_T timer = {0};

    for (i = 0; i < sizeof api / sizeof api[0]; i++) {
        if (api[i] == NULL) return 1;
    }
    /* The C view of the shared records must match what the stack was built with. */
    if (sizeof table.mapEntry / sizeof table.mapEntry[0] != CO_PDO_MAP_ENTRY_CNT) return 2;
    if (sizeof frame.data != 8u) return 3;
    if (coTimerIsActive(&timer) != CO_FALSE) return 4;
    if (RET_CFG_CONVERT_ERROR != 40 || CO_NMT_STATE_PREOP != 127 || CO_DTYPE_R32_PTR != 63) return 5;
    printf("%u public calls linked from C\n", (unsigned)(sizeof api / sizeof api[0]));
    return 0;
}

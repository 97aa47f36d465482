/* The stack's whole public interface; the generated object dictionary includes this. */
#ifndef CO_CANOPEN_H
#define CO_CANOPEN_H

#include "gen_define.h"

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
#include "co_sync.h"
#include "co_timer.h"

#endif /* CO_CANOPEN_H */

// The device's service counts as the generated start-up passes them to
// coCanOpenStackVarInit, for tests that start the modules without the generated start-up.
#pragma once

extern "C" {
#include "co_canopen.h"
}

namespace core {

inline const CO_SERVICE_INIT_VAL_T &deviceInitVals() {
    static const CO_SERVICE_INIT_VAL_T vals = {
        {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
        {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
        {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr}};
    return vals;
}

}  // namespace core

/* Identifiers, command specifiers, codes and limits of CiA 301 that the stack's modules
 * share: one name for each, used everywhere in the stack. The COB-ID flag bits are public
 * (co_datatype.h). */
#ifndef ICO_CIA301_H
#define ICO_CIA301_H

/* ---- CAN frames and COB-IDs --------------------------------------------------------- */

/* Data bytes of a CAN frame; SDO and EMCY frames always carry all of them. */
#define CO_FRAME_LEN 8u

/* Largest 11-bit identifier. */
#define CO_COB_11BIT_MAX 0x7FFu

/* Node-ids 1..127, held in the low 7 bits of the pre-defined COB-IDs. */
#define CO_NODE_ID_MAX 127u
#define CO_NODE_ID_MASK 0x7Fu

/* Function code bases of the pre-defined connection set (+ node-id). */
#define CO_COB_NMT 0x000u
#define CO_COB_SYNC 0x080u /* the default of 0x1005, no node-id in it */
#define CO_COB_EMCY_BASE 0x080u
#define CO_COB_TPDO_BASE 0x180u /* TPDO 1; TPDO n adds (n - 1) * CO_COB_PDO_STEP */
#define CO_COB_RPDO_BASE 0x200u /* RPDO 1; likewise */
#define CO_COB_PDO_STEP 0x100u
#define CO_COB_SDO_TX_BASE 0x580u /* server to client */
#define CO_COB_SDO_RX_BASE 0x600u /* client to server */
#define CO_COB_ERRCTRL_BASE 0x700u

/* PDOs 1..4 have pre-defined COB-IDs. */
#define CO_PDO_PREDEFINED_CNT 4u

/* Bit 30 of an SDO COB-ID: the COB-ID is allocated dynamically. */
#define CO_COB_SDO_DYNAMIC 0x40000000uL

/* ---- object dictionary ---------------------------------------------------------------- */

/* Areas of the dictionary: data types (the dummy mapping entries), communication profile,
 * manufacturer and device profile (together the application). */
#define CO_IDX_DATA_TYPE_LAST 0x001Fu
#define CO_IDX_COMM_FIRST 0x1000u
#define CO_IDX_COMM_LAST 0x1FFFu
#define CO_IDX_APPL_FIRST 0x2000u
#define CO_IDX_APPL_LAST 0x9FFFu
/* The application's two parts, areas of their own for 0x1010 and 0x1011. */
#define CO_IDX_MANUFACTURER_FIRST 0x2000u
#define CO_IDX_MANUFACTURER_LAST 0x5FFFu
#define CO_IDX_PROFILE_FIRST 0x6000u
#define CO_IDX_PROFILE_LAST 0x9FFFu

/* Signatures written to 0x1010 ("save") and 0x1011 ("load"); their sub-indices 1..4 read
 * bit 0 set: stored (restored) on command only. */
#define CO_STORE_SIGNATURE_SAVE 0x65766173uL
#define CO_STORE_SIGNATURE_LOAD 0x64616F6CuL
#define CO_STORE_ON_COMMAND 0x00000001uL

#define CO_IDX_ERROR_REGISTER 0x1001u
#define CO_IDX_ERROR_HISTORY 0x1003u
#define CO_IDX_COB_ID_SYNC 0x1005u
#define CO_IDX_COMM_CYCLE_PERIOD 0x1006u  /* us */
#define CO_IDX_SYNC_WINDOW_LENGTH 0x1007u /* us */
#define CO_IDX_STORE 0x1010u              /* store parameters */
#define CO_IDX_RESTORE 0x1011u            /* restore default parameters */
#define CO_IDX_EMCY_COB_ID 0x1014u
#define CO_IDX_EMCY_INHIBIT 0x1015u
#define CO_IDX_HB_CONSUMER 0x1016u
#define CO_IDX_HB_PRODUCER 0x1017u
#define CO_IDX_SYNC_COUNTER_OVERFLOW 0x1019u
#define CO_IDX_ERROR_BEHAVIOR 0x1029u
#define CO_IDX_RPDO_COMM 0x1400u /* + PDO number - 1 */
#define CO_IDX_RPDO_MAP 0x1600u
#define CO_IDX_TPDO_COMM 0x1800u
#define CO_IDX_TPDO_MAP 0x1A00u

/* Sub-indices of the SDO server parameter (0x1200 + n). */
#define CO_SDO_SUB_COB_ID_RX 1u /* client to server */
#define CO_SDO_SUB_COB_ID_TX 2u /* server to client */
#define CO_SDO_SUB_CLIENT_NODE 3u

/* Sub-indices of a PDO communication parameter (0x1400 + n, 0x1800 + n). */
#define CO_PDO_SUB_COB_ID 1u
#define CO_PDO_SUB_TRANS_TYPE 2u
#define CO_PDO_SUB_INHIBIT 3u
#define CO_PDO_SUB_EVENT_TIMER 5u
#define CO_PDO_SUB_SYNC_START 6u

/* A mapping entry: index << 16 | sub-index << 8 | length in bits. */
#define CO_MAP_INDEX_SHIFT 16u
#define CO_MAP_SUB_SHIFT 8u
#define CO_MAP_BYTE_MASK 0xFFu

/* Highest PDO number: 0x1800 + 511 is the last communication object. */
#define CO_PDO_NR_MAX 512u

/* PDO transmission types. Up to CO_PDO_TRANS_SYNC_MAX synchronous; above it asynchronous,
 * the event-driven ones with inhibit and event timer. */
#define CO_PDO_TRANS_SYNC_MAX 240u
#define CO_PDO_TRANS_RTR_ONLY 253u
#define CO_PDO_TRANS_EVENT_MANUF 254u
#define CO_PDO_TRANS_EVENT_PROFILE 255u

/* 0x1029 sub 1, communication error: what a bus-off does in Operational. */
#define CO_SUB_COMM_ERROR 1u
#define CO_ERR_BEHAVIOR_PREOP 0u
#define CO_ERR_BEHAVIOR_NO_CHANGE 1u
#define CO_ERR_BEHAVIOR_STOPPED 2u

/* Time units: event timers and the heartbeat in ms, inhibit times in 100 us. */
#define CO_US_PER_MS 1000u
#define CO_US_PER_INHIBIT_UNIT 100u

/* ---- NMT and error control ------------------------------------------------------------ */

/* NMT command: specifier and node-id (0 = all nodes). */
#define CO_NMT_CMD_LEN 2u
#define CO_NMT_CS_START 0x01u
#define CO_NMT_CS_STOP 0x02u
#define CO_NMT_CS_PREOP 0x80u
#define CO_NMT_CS_RESET_NODE 0x81u
#define CO_NMT_CS_RESET_COMM 0x82u

/* Boot-up, heartbeat and guarding reply: one state byte; the boot-up's is 0. */
#define CO_ERRCTRL_LEN 1u
#define CO_BOOTUP_STATE 0x00u
/* Bit 7 of a heartbeat is reserved; the state is the low 7 bits. */
#define CO_HB_STATE_MASK 0x7Fu

/* A consumer heartbeat time (0x1016 sub n): reserved byte, node-id, time in ms. The entry
 * is unused while its time is 0 or its node-id is 0 or above CO_NODE_ID_MAX. */
#define CO_HB_CONS_RESERVED 0xFF000000uL
#define CO_HB_CONS_NODE_SHIFT 16u
#define CO_HB_CONS_TIME_MASK 0xFFFFuL

/* ---- SYNC ----------------------------------------------------------------------------- */

/* 0x1005 bit 30: this node produces the SYNC. (Bit 31 has no meaning for SYNC.) */
#define CO_SYNC_PRODUCER_BIT 0x40000000uL
/* 0x1019: 0, a SYNC without counter; 2 to 240, the counter runs from 1 to this value. */
#define CO_SYNC_COUNTER_MIN 2u
#define CO_SYNC_COUNTER_MAX 240u

/* ---- EMCY ----------------------------------------------------------------------------- */

/* Error code (2 bytes), error register, 5 manufacturer-specific bytes. */
#define CO_EMCY_MANUF_LEN 5u
/* Codes below this one reset or report no error. */
#define CO_EMCY_FIRST_ERROR 0x0100u
#define CO_EMCY_DATA_SET 0x6300u      /* device software: data set (stored parameters unusable) */
#define CO_EMCY_COMMUNICATION 0x8100u /* communication, generic: the SYNC time-out */
#define CO_EMCY_HEARTBEAT 0x8130u     /* life guard error or heartbeat error */
#define CO_EMCY_PDO_LENGTH 0x8210u    /* PDO not processed due to length error */
/* Error register bit 0: generic error. */
#define CO_ERR_REG_GENERIC 0x01u

/* ---- SDO ------------------------------------------------------------------------------ */

/* Command specifier: the top three bits of byte 0. Client requests ... */
#define CO_SDO_CS_MASK 0xE0u
#define CO_SDO_CCS_DN_SEG 0x00u
#define CO_SDO_CCS_DN_INI 0x20u
#define CO_SDO_CCS_UP_INI 0x40u
#define CO_SDO_CCS_UP_SEG 0x60u
/* ... server responses ... */
#define CO_SDO_SCS_UP_SEG 0x00u
#define CO_SDO_SCS_DN_SEG 0x20u
#define CO_SDO_SCS_UP_INI 0x40u
#define CO_SDO_SCS_DN_INI 0x60u
/* ... and the abort of either side. */
#define CO_SDO_CS_ABORT 0x80u

/* Bits of byte 0. */
#define CO_SDO_TOGGLE 0x10u
#define CO_SDO_EXPEDITED 0x02u    /* initiate: e */
#define CO_SDO_SIZE_SET 0x01u     /* initiate: s */
#define CO_SDO_LAST_SEGMENT 0x01u /* segment: c */
/* Bytes of the data part that hold no data: initiate n in bits 2-3, segment n in 1-3. */
#define CO_SDO_INI_N_SHIFT 2u
#define CO_SDO_INI_N_MASK 0x03u
#define CO_SDO_SEG_N_SHIFT 1u
#define CO_SDO_SEG_N_MASK 0x07u

/* Block transfer. Byte 0 of the client's block upload requests: specifier, CRC bit and the
 * request in bits 0-1; of its block download requests: specifier, CRC bit, size bit and the
 * request in bit 0. The server answers block downloads with 0xA0 and block uploads with
 * 0xC0, the same bits. A segment's byte 0 is the last-segment bit and its sequence number. */
#define CO_SDO_CCS_BLK_UP 0xA0u
#define CO_SDO_CCS_BLK_DN 0xC0u
#define CO_SDO_SCS_BLK_DN 0xA0u
#define CO_SDO_SCS_BLK_UP 0xC0u
#define CO_SDO_BLK_UP_CS_MASK 0x03u
#define CO_SDO_BLK_DN_CS_MASK 0x01u
#define CO_SDO_BLK_INIT 0x00u     /* initiate */
#define CO_SDO_BLK_END 0x01u      /* end */
#define CO_SDO_BLK_ACK 0x02u      /* sub-block acknowledged: ackseq, next blksize */
#define CO_SDO_BLK_START 0x03u    /* upload: start sending */
#define CO_SDO_BLK_CRC 0x04u      /* initiate: cc / sc, CRC supported */
#define CO_SDO_BLK_SIZE_SET 0x02u /* initiate: s, size indicated */
#define CO_SDO_BLK_END_N_SHIFT 2u /* end: bytes of the last segment without data */
#define CO_SDO_BLK_END_N_MASK 0x07u
#define CO_SDO_BLK_LAST 0x80u
#define CO_SDO_BLK_SEQ_MASK 0x7Fu
/* Segments of a sub-block. */
#define CO_SDO_BLKSIZE_MAX 127u

/* Data bytes of an expedited transfer and of one segment. */
#define CO_SDO_EXPEDITED_MAX 4u
#define CO_SDO_SEGMENT_MAX 7u

/* Abort codes. */
#define CO_SDO_ABORT_TOGGLE 0x05030000uL        /* toggle bit not alternated */
#define CO_SDO_ABORT_TIMEOUT 0x05040000uL       /* SDO protocol timed out */
#define CO_SDO_ABORT_UNKNOWN_CS 0x05040001uL    /* command specifier not valid */
#define CO_SDO_ABORT_BLOCK_SIZE 0x05040002uL    /* invalid block size */
#define CO_SDO_ABORT_SEQ_NR 0x05040003uL        /* invalid sequence number */
#define CO_SDO_ABORT_CRC 0x05040004uL           /* CRC error */
#define CO_SDO_ABORT_OUT_OF_MEMORY 0x05040005uL /* out of memory */
#define CO_SDO_ABORT_UNSUPPORTED 0x06010000uL   /* unsupported access to an object */
#define CO_SDO_ABORT_WRITE_ONLY 0x06010001uL    /* read of a write-only object */
#define CO_SDO_ABORT_READ_ONLY 0x06010002uL     /* write of a read-only object */
#define CO_SDO_ABORT_NO_OBJECT 0x06020000uL     /* object does not exist */
#define CO_SDO_ABORT_NOT_MAPPABLE 0x06040041uL  /* object cannot be mapped to the PDO */
#define CO_SDO_ABORT_MAP_LEN 0x06040042uL       /* mapping would exceed the PDO length */
#define CO_SDO_ABORT_INCOMPATIBLE 0x06040043uL  /* general parameter incompatibility */
#define CO_SDO_ABORT_INTERNAL 0x06040047uL      /* general internal incompatibility */
#define CO_SDO_ABORT_HARDWARE 0x06060000uL      /* access failed due to a hardware error */
#define CO_SDO_ABORT_TYPE_LEN 0x06070010uL      /* data type or length does not match */
#define CO_SDO_ABORT_TOO_LONG 0x06070012uL      /* length of service parameter too high */
#define CO_SDO_ABORT_TOO_SHORT 0x06070013uL     /* length of service parameter too low */
#define CO_SDO_ABORT_NO_SUB 0x06090011uL        /* sub-index does not exist */
#define CO_SDO_ABORT_VALUE 0x06090030uL         /* invalid value for the parameter */
#define CO_SDO_ABORT_GENERAL 0x08000000uL       /* general error */
#define CO_SDO_ABORT_STORE 0x08000020uL         /* data cannot be transferred or stored */
#define CO_SDO_ABORT_DEVICE_STATE 0x08000022uL  /* not in the present device state */
#define CO_SDO_ABORT_NO_DATA 0x08000024uL       /* no data available */

#endif /* ICO_CIA301_H */

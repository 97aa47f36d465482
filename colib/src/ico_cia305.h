/* Identifiers, command specifiers, codes and limits of CiA 305 (layer setting services) that
 * the LSS slave uses: one name for each, in the style of ico_cia301.h. */
#ifndef ICO_CIA305_H
#define ICO_CIA305_H

/* ---- frames --------------------------------------------------------------------------- */

/* Master to slave and slave to master; every LSS frame carries 8 data bytes. */
#define CO_COB_LSS_MASTER 0x7E5u
#define CO_COB_LSS_SLAVE 0x7E4u
#define CO_LSS_LEN 8u

/* Command specifiers (byte 0). Switch state: */
#define CO_LSS_CS_SWITCH_GLOBAL 0x04u
#define CO_LSS_CS_SWITCH_SEL_VENDOR 0x40u
#define CO_LSS_CS_SWITCH_SEL_PRODUCT 0x41u
#define CO_LSS_CS_SWITCH_SEL_REVISION 0x42u
#define CO_LSS_CS_SWITCH_SEL_SERIAL 0x43u
#define CO_LSS_CS_SWITCH_SEL_ANSWER 0x44u
/* Configuration: */
#define CO_LSS_CS_CONF_NODE_ID 0x11u
#define CO_LSS_CS_CONF_BIT_TIMING 0x13u
#define CO_LSS_CS_ACTIVATE_BIT_TIMING 0x15u
#define CO_LSS_CS_STORE 0x17u
/* Inquiry: identity vendor, product, revision, serial (0x5A..0x5D, in the order of 0x1018
 * sub 1..4), node-id. */
#define CO_LSS_CS_INQUIRE_VENDOR 0x5Au
#define CO_LSS_CS_INQUIRE_SERIAL 0x5Du
#define CO_LSS_CS_INQUIRE_NODE_ID 0x5Eu
/* Identification: identify remote slave (vendor, product, revision low and high, serial low
 * and high), its answer, identify non-configured remote slave and its answer, fastscan. */
#define CO_LSS_CS_IDENT_VENDOR 0x46u
#define CO_LSS_CS_IDENT_PRODUCT 0x47u
#define CO_LSS_CS_IDENT_REVISION_LOW 0x48u
#define CO_LSS_CS_IDENT_REVISION_HIGH 0x49u
#define CO_LSS_CS_IDENT_SERIAL_LOW 0x4Au
#define CO_LSS_CS_IDENT_SERIAL_HIGH 0x4Bu
#define CO_LSS_CS_IDENT_SLAVE 0x4Fu
#define CO_LSS_CS_IDENT_NON_CONF 0x4Cu
#define CO_LSS_CS_IDENT_NON_CONF_SLAVE 0x50u
#define CO_LSS_CS_FASTSCAN 0x51u

/* Switch state global, byte 1. */
#define CO_LSS_MODE_WAITING 0u
#define CO_LSS_MODE_CONFIGURATION 1u

/* ---- configuration -------------------------------------------------------------------- */

/* Error codes of the configure and store answers (byte 1); byte 2 is the specific error,
 * 0 here. */
#define CO_LSS_ERR_OK 0u
#define CO_LSS_ERR_NODE_ID_RANGE 1u     /* configure node-id: out of 1..127 and not 0xFF */
#define CO_LSS_ERR_BIT_TIMING 1u        /* configure bit timing: not supported */
#define CO_LSS_ERR_STORE_MEDIA 2u       /* store configuration: storage media access error */

/* Bit timing table 0 (CiA 305): index -> kbit/s; index 5 is reserved, 9 is automatic bit
 * rate detection. */
#define CO_LSS_BIT_TIMING_TABLE 0u
#define CO_LSS_BIT_TIMING_CNT 9u

/* ---- identity and fastscan ------------------------------------------------------------ */

/* The LSS address is 0x1018 sub 1..4: vendor, product, revision, serial. */
#define CO_IDX_IDENTITY 0x1018u
#define CO_LSS_ADDRESS_PARTS 4u

/* Fastscan: bit checked 0x80 resets the scan; otherwise bits 31..bit checked are compared. */
#define CO_LSS_FASTSCAN_RESET 0x80u
#define CO_LSS_FASTSCAN_BIT_MAX 31u

#endif /* ICO_CIA305_H */

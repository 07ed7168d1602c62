/* define VTX ID start */
#if defined
#define VTX_ID 0x01
/* define VTX ID end */
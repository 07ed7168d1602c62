/* define VTX ID start */
#if defined ALPHA
#define VTX_ID 0A
#endif
/* define VTX ID end */
int x;/* define VTX ID start */
#elif defined beta
#define VTX_ID 0xA0

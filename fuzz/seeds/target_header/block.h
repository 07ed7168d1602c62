#pragma once
/* define VTX ID start */
#if defined TARGET_B
#define VTX_ID 0x51
#elif defined TARGET_A
#define VTX_ID 0x10
#else
#define VTX_ID 0x00
#endif
/* define VTX ID end */

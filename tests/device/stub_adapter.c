/* A stub adapter library for the binding's tests. LEAVE_OUT names an export it
 * lacks: 1 CH341OpenDevice, 2 CH341SetStream, 3 CH341StreamSPI4, 0 none. The
 * exports it has work, so only a missing one can make the binding refuse it; and,
 * being plain C, it unloads when released, on every system. */
#include <stdint.h>
#include <stddef.h>

#if defined(_WIN32)
#define ADAPTER_API __declspec(dllexport)
#define ADAPTER_CALL __stdcall
#else
#define ADAPTER_API __attribute__((visibility("default")))
#define ADAPTER_CALL
#endif

#if LEAVE_OUT != 1
ADAPTER_API intptr_t ADAPTER_CALL CH341OpenDevice(uint32_t index) { return index == 0 ? 0x100 : -1; }
#endif

#if LEAVE_OUT != 2
ADAPTER_API int32_t ADAPTER_CALL CH341SetStream(uint32_t index, uint32_t mode) {
  return index == 0 && (mode == 0x80 || mode == 0x81);
}
#endif

#if LEAVE_OUT != 3
ADAPTER_API int32_t ADAPTER_CALL CH341StreamSPI4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) {
  (void)chip_select;
  (void)length;
  return index == 0 && buffer != NULL;
}
#endif

/* The virtual programmer: a CH341 adapter library with a modelled SPI NOR chip.
 *
 * The three adapter exports behave as the program expects of the vendor's library.
 * The vtxsim_ exports control the virtual adapter and chip; the program never calls
 * them, tests and tools do. Every export is safe to call from any thread.
 *
 * State at load (and after vtxsim_reset):
 *   - adapter plugged; CH341OpenDevice(0) answers 0x100, any other index -1;
 *   - chip present, JEDEC id 0xEF4014, datasheet timing (page program 700 us,
 *     4 KiB erase 45 ms, 64 KiB erase 150 ms, on the real monotonic clock),
 *     busy for no extra status read, no read faults, not stuck;
 *   - contents of a fresh virtual transmitter: a 40,000-byte pseudo firmware image
 *     from 0x000000, 0xFF up to 0x00FFFF, target id 0x51 at 0x010000, 0xFF after;
 *   - when the environment variable VTXSIM_FLASH_FILE names a file, the contents
 *     are loaded from it at load (if it exists) and kept in it: saved after the
 *     chip changed, at the next CH341OpenDevice call and when the library unloads;
 *   - recording on, the record empty, no scheduled action, no transfer hook, no
 *     failing calls.
 *
 * A transfer through an unplugged adapter fails (returns 0) and leaves the buffer
 * untouched; through a plugged adapter without a chip every byte reads 0xFF.
 */
#ifndef VTXSIM_H
#define VTXSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VTXSIM_API __declspec(dllexport)
/* The vendor library's calling convention. The build exports every function under
 * its plain name (no _name@4 decoration), as GetProcAddress looks them up. */
#define VTXSIM_ADAPTER_CALL __stdcall
#else
#define VTXSIM_API __attribute__((visibility("default")))
#define VTXSIM_ADAPTER_CALL
#endif

/* The adapter library's exports. */
VTXSIM_API intptr_t VTXSIM_ADAPTER_CALL CH341OpenDevice(uint32_t index);
VTXSIM_API int32_t VTXSIM_ADAPTER_CALL CH341SetStream(uint32_t index, uint32_t mode);
VTXSIM_API int32_t VTXSIM_ADAPTER_CALL CH341StreamSPI4(uint32_t index, uint32_t chip_select, uint32_t length,
                                                       void* buffer);

/* Datasheet timing, microseconds. vtxsim_set_timing_us gives Write Status
 * Register a quarter of the sector erase time. */
#define VTXSIM_PAGE_PROGRAM_US 700u
#define VTXSIM_SECTOR_ERASE_US 45000u
#define VTXSIM_BLOCK_ERASE_US 150000u

/* Back to the state at load (contents included; the VTXSIM_FLASH_FILE link stays). */
VTXSIM_API void vtxsim_reset(void);

/* Adapter. Replugging power-cycles the chip (latch clear, operation over). */
VTXSIM_API void vtxsim_set_plugged(int32_t plugged);
/* While enabled, CH341OpenDevice answers `result` whatever the plug state. */
VTXSIM_API void vtxsim_set_open_result(int32_t enabled, int64_t result);
/* Without a chip every byte shifted in reads 0xFF. */
VTXSIM_API void vtxsim_set_chip_present(int32_t present);
/* While set, CH341SetStream and/or CH341StreamSPI4 report failure (return 0) with
 * the adapter still plugged, as a failing cable would; a failing StreamSPI4 leaves
 * the buffer untouched and does not reach the chip. */
VTXSIM_API void vtxsim_set_call_failures(int32_t set_stream, int32_t stream_spi4);

/* Chip. */
VTXSIM_API void vtxsim_set_jedec_id(uint32_t id);
VTXSIM_API void vtxsim_set_timing_us(uint32_t page_program_us, uint32_t sector_erase_us,
                                     uint32_t block_erase_us);
VTXSIM_API void vtxsim_get_timing_us(uint32_t* page_program_us, uint32_t* sector_erase_us,
                                     uint32_t* block_erase_us);
/* Each program or erase shows busy to at least this many status reads. With the
 * timing at 0 this makes the busy time exact in status reads. */
VTXSIM_API void vtxsim_set_busy_reads(uint32_t reads);
VTXSIM_API void vtxsim_set_stuck_busy(int32_t stuck);
/* Every Read Data of `address` returns the stored byte XOR `mask`; 0 removes it. */
VTXSIM_API void vtxsim_set_read_fault(uint32_t address, uint8_t mask);
/* A loose clip: Read JEDEC ID answers `other_id` instead of the chip's id in every
 * second run of `run` reads, starting with a run of the chip's id; 0 ends it. */
VTXSIM_API void vtxsim_set_jedec_flicker(uint32_t other_id, uint32_t run);
/* Status register bits 2-7: BP0-BP2 and TB, SEC (bits 2-6), any of which here
 * protects the whole chip from program and erase, and SRP (bit 7). Bits 0-1 of
 * `bits` are ignored. Non-volatile: a reset clears them, a replug does not. */
VTXSIM_API void vtxsim_set_status_bits(uint8_t bits);
VTXSIM_API uint8_t vtxsim_get_status_bits(void);
/* The WP pin (high at load): low while SRP is set, Write Status Register is ignored. */
VTXSIM_API void vtxsim_set_wp_pin(int32_t high);
VTXSIM_API int32_t vtxsim_is_busy(void);
VTXSIM_API int32_t vtxsim_write_enabled(void);

/* Raw contents, bypassing commands, busy state and read faults. Addresses wrap at
 * 1 MiB. Return the number of bytes copied. */
VTXSIM_API uint32_t vtxsim_read_flash(uint32_t address, uint8_t* out, uint32_t length);
VTXSIM_API uint32_t vtxsim_write_flash(uint32_t address, const uint8_t* data, uint32_t length);
VTXSIM_API void vtxsim_fill_flash(uint32_t address, uint32_t length, uint8_t value);
/* Whole-chip image files (raw 1 MiB). 1 on success, 0 on failure. */
VTXSIM_API int32_t vtxsim_save_flash(const char* path);
VTXSIM_API int32_t vtxsim_load_flash(const char* path);

/* Actions taken at a chosen transfer. */
#define VTXSIM_ACTION_UNPLUG 1
#define VTXSIM_ACTION_REPLUG 2
#define VTXSIM_ACTION_STICK_BUSY 3
#define VTXSIM_ACTION_UNSTICK 4
/* Takes `action` right before the CH341StreamSPI4 call that follows `after_transfers`
 * further calls (0: before the next one). */
VTXSIM_API void vtxsim_schedule(uint32_t after_transfers, int32_t action);

/* Called on the caller's thread at the start of every CH341StreamSPI4 call, before
 * the transfer, with the bytes about to be sent; no lock is held, so the hook may
 * call the control exports. Null removes it. */
typedef void (*vtxsim_transfer_hook)(void* context, const uint8_t* sent, uint32_t length);
VTXSIM_API void vtxsim_set_transfer_hook(vtxsim_transfer_hook hook, void* context);

/* The record of adapter calls, oldest first. */
#define VTXSIM_FN_OPEN_DEVICE 1
#define VTXSIM_FN_SET_STREAM 2
#define VTXSIM_FN_STREAM_SPI4 3
typedef struct vtxsim_call {
  int32_t function; /* VTXSIM_FN_... */
  uint32_t index;   /* device index */
  uint32_t arg;     /* SetStream: mode; StreamSPI4: chip select; else 0 */
  uint32_t length;  /* StreamSPI4: length; else 0 */
  int64_t result;   /* the value returned */
} vtxsim_call;
VTXSIM_API uint32_t vtxsim_call_count(void);
/* 1 and *out filled when call `i` is recorded, else 0. */
VTXSIM_API int32_t vtxsim_get_call(uint32_t i, vtxsim_call* out);
/* The bytes of StreamSPI4 call `i`: sent (received 0) or received (1). Copies at most
 * `capacity` bytes and returns the full number (0 for other calls). */
VTXSIM_API uint32_t vtxsim_get_call_data(uint32_t i, int32_t received, uint8_t* out, uint32_t capacity);
VTXSIM_API void vtxsim_clear_calls(void);
/* Off: calls are no longer recorded (the transfer count still runs). At most
 * 1,000,000 calls are kept; later ones are dropped until the record is cleared. */
VTXSIM_API void vtxsim_set_recording(int32_t on);
/* CH341StreamSPI4 calls since load or reset, recorded or not. */
VTXSIM_API uint32_t vtxsim_transfer_count(void);

#ifdef __cplusplus
}
#endif

#endif /* VTXSIM_H */

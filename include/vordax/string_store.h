/* The string file store, for C (C99 and later) and C++.
 *
 * Up to seven string files are bound to the file numbers 0 to 6. A string
 * file holds numbered texts in fixed-length records of L bytes: after an
 * optional 3-byte header (FF FF, then L) or, without it, with L = 161.
 * Record numbers count from 1. A text is a record's bytes up to its first NUL;
 * an empty text stands for "no text".
 *
 * All calls work on one store that the library owns for the life of the
 * process, as a program's static tables would: binding a file in one part of
 * a program makes it available to every other part. The store is built on
 * the first call. It is not safe to call from two threads at once.
 *
 * Paths are DOS paths: backslashes (or slashes) separate directories and each
 * name is found whatever its case, so "STRINGS\MODS.STR" opens
 * strings/mods.str.
 *
 * Text lifetime: a text returned by fetch_string, fetch_main_string or
 * pick_random_string lies in the store's own memory and stays valid only
 * until the next call of any function declared here. Copy it to keep it.
 *
 * Failures: each call's result says "nothing" (-1, "", 0 or no effect),
 * and open_string_file, fetch_string, fetch_main_string, store_string and
 * pick_random_string also set errno: 0 when the answer is sound (a text
 * that is simply not there included), otherwise the reason, so that ""
 * from a file that could not be read is told from a missing text. A file
 * that is not a regular file (a FIFO, a device, a directory) is never
 * opened: ENODEV or EISDIR, without waiting for a writer. None aborts,
 * none prints anything.
 */
#ifndef VORDAX_STRING_STORE_H
#define VORDAX_STRING_STORE_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define VORDAX_EXPORT __attribute__((visibility("default")))
#else
#define VORDAX_EXPORT
#endif

/* File numbers run from 0 to VORDAX_MAX_STRING_FILES - 1. */
#define VORDAX_MAX_STRING_FILES 7

#ifdef __cplusplus
extern "C" {
#endif

/* Binds the file dir + name to file_no (a backslash goes between them
 * unless dir ends in one; a NULL or empty dir means name alone) and opens it
 * once to learn its record length and count. With writable nonzero the file
 * is opened for reading and writing, and a missing file is created holding
 * just a header for 100-byte records.
 * Returns 0, or -1 when file_no is not 0..6 (nothing changes) or the file
 * cannot be opened (file_no is then unbound). Any earlier binding of file_no
 * is dropped first. A successful binding of file number 0 empties its cache
 * and zeroes the hit counters; file 0 keeps its file open, the others close
 * it at once. A NULL name counts as an empty one. */
VORDAX_EXPORT int16_t open_string_file(int16_t file_no, const char* dir, const char* name, int16_t writable);

/* The text of record rec_no of the file bound to file_no, or "" when there
 * is none: file_no not 0..6 or unbound, rec_no below 1 or beyond the record
 * count, or the record is empty (errno 0); or when the file no longer opens
 * or cannot be read (errno set). Never NULL. A file replaced since it was
 * bound (another file under the path, or a new header) has its record
 * length learned again.
 * File number 0 answers repeated fetches from a 4096-byte cache of the texts
 * it read last; the others read the file every time. */
VORDAX_EXPORT const char* fetch_string(int16_t file_no, int16_t rec_no);

/* fetch_string(0, rec_no). */
VORDAX_EXPORT const char* fetch_main_string(int16_t rec_no);

/* Percentage (0..100, truncated) of the fetches on file number 0 since it
 * was last bound that the cache answered; 0 before any. */
VORDAX_EXPORT int16_t cache_hit_rate(void);

/* Writes text as record rec_no of the file bound to file_no, first
 * appending empty records when the file is shorter. At most L - 1 bytes of
 * text are kept; the record is padded with NULs. Does nothing when file_no
 * is not 0..6, rec_no is below 1 or the file cannot be opened; a write to a
 * file bound read-only fails on disk. errno is 0 when the record was
 * written; otherwise it says why, and the file keeps its length from before
 * the call. Empties the cache of file number 0. */
VORDAX_EXPORT void store_string(int16_t file_no, int16_t rec_no, const char* text);

/* The text of a record picked at random from the file bound to file_no, as
 * fetch_string returns it ("" for an empty or unbound file). When the
 * file's length cannot be learned it returns "" with errno set, draws
 * nothing and keeps the record count. The store's generator is never
 * seeded: a process draws the same sequence every run. */
VORDAX_EXPORT const char* pick_random_string(int16_t file_no);

/* The record count of the file bound to file_no as of its most recent
 * opening, clamped to 0..32767: no record past 32767 can be named by a
 * 16-bit record number. 0 when file_no is not 0..6 or unbound. */
VORDAX_EXPORT int16_t string_count(int16_t file_no);

/* Closes every open file; bindings stay, and each file reopens when it is
 * next needed. */
VORDAX_EXPORT void close_string_files(void);

#ifdef __cplusplus
}
#endif

#endif /* VORDAX_STRING_STORE_H */

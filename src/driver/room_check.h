// Whether a run's tile documents fit where they go, checked before the first
// is written: a run of a large N on a small file system would otherwise
// write until the disk is full and leave thousands of documents behind.
// Only a run that could not complete is refused, so the estimate of what it
// needs is kept below what the documents will take.
#pragma once

#include "document/key_value_document.h"
#include "driver/tiling_driver.h"

#include <cstdint>
#include <optional>
#include <string>

// Bytes and inodes. inodes is empty where a file system reports no inode
// count (some report zero files in all), which leaves the bytes to check.
struct file_system_room {
  uintmax_t bytes = 0;
  std::optional<uintmax_t> inodes;
};

// The bytes that every tile's copy of a document keeps as they are: the
// whole document but for the values the tiles rewrite (JitterSeed,
// JitterScale, Zoom, Re, Im), a bound below each tile document's size.
uintmax_t bytes_kept_by_every_tile(const key_value_list& document);

// What a file of `size` bytes takes on a file system that gives each file
// whole blocks of `block` bytes: its size rounded up to a whole block (none
// for an empty file); `size` itself where `block` is 0.
uintmax_t bytes_taken(uintmax_t size, uintmax_t block);

// The block that the file system of `directory` gives each small file whole,
// or 0 where it may keep a small file in less (inline beside its inode,
// compressed, or on a file system not known here). Whole blocks on ext2,
// ext3, ext4, XFS and tmpfs (statfs's f_type; the unit statvfs's f_frsize),
// unless `probe`, a file of the run in that directory, takes fewer bytes
// than it holds: a sign of small files kept inline (ext4's inline_data).
// btrfs keeps small files inline in its metadata, so it gets 0.
uintmax_t file_block_bytes(const std::string& directory, const std::string& probe);

// What N × N pairs of tile documents need: two inodes a tile, and for each
// pair at least `bytes_per_tile`.
file_system_room room_needed(int32_t factor, uintmax_t bytes_per_tile);

// The refusal of a run that needs `needed` where `available` is free in
// `directory`, or an empty string when it fits: "no room for 2000000 tile
// documents in DIR: they need at least B bytes and I inodes, the file
// system has B0 bytes and I0 inodes free".
std::string room_refusal(int32_t factor, const file_system_room& needed,
                         const file_system_room& available, const std::string& directory);

// The room free to this process in `directory` (statvfs: the blocks and
// inodes kept for root count for root only), plus what the documents this
// run replaces there hold: a run again over the same tiles frees each old
// document as its new one takes its name. Empty when the file system cannot
// be asked, which leaves the run to its writes.
std::optional<file_system_room> room_available(const std::string& directory,
                                               const std::string& output_base, int32_t factor);

// Throws document_error with room_refusal's message when the job's tile
// documents, made from these two documents, cannot fit: each document
// counted as the whole blocks its file system gives it (file_block_bytes,
// probed with the location document at `location_path`).
void check_room(const tile_job& job, const key_value_list& settings,
                const key_value_list& location, const std::string& location_path);

// What following the directory's changes needs beside the cache file: the cookie, which
// server and which settings it belongs to, the cache file it was taken with, and the
// identifier of every item of that file. A file of its own, written after the cache file: a
// cache file that changed without it (a crash between the two writes) no longer matches the
// cache digest it records, and the state is then stale.
//
// The file, all numbers little-endian:
//   "PXSYNC\r\n"            8 bytes
//   version                 u32 (1)
//   mechanism               u32 (SyncMechanism)
//   cache size              u64, the bytes of the cache file it belongs to
//   cache digest            u64, FNV-1a of those bytes
//   settings                u32 length, bytes (SyncSettingsText)
//   server identity         u32 length, bytes
//   cookie                  u32 length, bytes
//   item count              u32, then 16 bytes per item: its identifier, in cache-file order
//   digest                  u64, FNV-1a of everything before it
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/ldapsync.h"

struct SyncState {
  static constexpr std::size_t kIdSize = 16;

  SyncMechanism Mechanism = SyncMechanism::None;
  std::string Settings;
  std::string ServerIdentity;
  std::string Cookie;
  std::uint64_t CacheSize = 0;
  std::uint64_t CacheDigest = 0;
  // The identifiers of the cache file's items, kIdSize bytes each, in the file's order.
  std::string Ids;

  std::size_t Count() const { return Ids.size() / kIdSize; }
  std::string_view Id(std::size_t item) const { return std::string_view(Ids).substr(item * kIdSize, kIdSize); }
  // Appends an identifier; false (and nothing added) when it is not kIdSize bytes long.
  bool AddId(std::string_view id);
};

// The sync state's file for the cache file `cacheFileName`: beside it.
std::string SyncStateFileName(const std::string& cacheFileName);
// FNV-1a (64 bits) of `bytes`, continuing from `digest`.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t digest = 0xcbf29ce484222325ULL);
// The settings a state belongs to as one text: every name and value, each with its length, so
// that no two different lists give the same text.
std::string SyncSettingsText(const std::vector<std::pair<std::string, std::string>>& settings);

// The file's bytes for `state`.
std::string EncodeSyncState(const SyncState& state);
// The state in `bytes`; false with `reason` for a file that is not a sync state, of another
// version, damaged or cut short.
bool DecodeSyncState(std::string_view bytes, SyncState& state, std::string& reason);

// Replaces the file `path` by `state` in one step, readable by its owner only: on any failure
// the old file stays as it was. Never throws.
bool WriteSyncState(const std::string& path, const SyncState& state);
// Reads the file `path`; false with `reason` when it is missing or refused. Never throws.
bool ReadSyncState(const std::string& path, SyncState& state, std::string& reason);

// Whether `state` may be followed from: the same settings, the same server, taken with the
// cache file whose bytes are `cacheBytes` and holding an identifier for each of its `items`.
// False with `reason` otherwise.
bool SyncStateFits(const SyncState& state, const std::string& settings, const std::string& serverIdentity,
                   std::string_view cacheBytes, std::size_t items, std::string& reason);

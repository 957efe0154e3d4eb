// The web server's file porting layer: the kit's Sfs calls, which serve the
// pages from the card's flash, confined to one document root.
//
// The root is "/ftl0/www", or "<ROOT>/data/www" when the process's block
// sets "ROOT" and that directory exists. Every path the kit names goes
// through ConvertFileName: root and path together under 80 characters,
// resolved (links and ".." steps) by the file library, which refuses what
// leaves the volume, and accepted only when the result lies beneath the
// root. A refused path looks to the kit like a missing file. A page is
// opened by the path asked for and then checked (the file opened must be the
// one the resolved path names); a page asked for again whose open gives the
// file found beneath the root by that path before is taken without
// resolving its path anew.
//
// Its tables are pointer variables of www: "HTTP_FILE_DATA" (one entry per
// kit connection), "HTTP_FILE_COUNT" (the entries, the value itself) and
// "HTTP_WWW_HOME" (the root's text). Every call completes at once; the
// status calls report it. Result codes are the kit's (kit/httpd/porting.h).
#pragma once

#include <cstdint>

#include "kit/httpd/porting.h"
#include "ose/files.h"

namespace allegro {

inline constexpr const char* kDefaultWwwRoot = "/ftl0/www";
inline constexpr size_t kSfsPathBytes = 80;

// An entry of "HTTP_FILE_DATA" (zero-filled: closed).
struct SfsFileEntry {
  uint32_t delivered;  // bytes of the last read
  ose::FILE* stream;   // null when closed
  uint32_t mime;       // of the file name's extension
  char path[kSfsPathBytes];
  // A page opened for reading: what its open found (its size and time, as
  // its open status gives them) and the bytes of that size not read yet.
  bool sized;
  ose::Stat opened;
  uint64_t left;
};

// The kit's porting table of these calls.
const httpd::SfsPort* sfs_port();

int SfsOpenFileSystem(unsigned count);
int SfsCloseFileSystem();
int SfsFileExist(const char* path);
int SfsAbsoluteExist(const char* path);
int SfsOpenFile(unsigned entry, const char* path);
int SfsOpenStatus(unsigned entry, bool* complete, httpd::SfsFileInfo* info);
int SfsReadFile(unsigned entry, uint8_t* buffer, uint32_t count);
int SfsReadStatus(unsigned entry, int* status, uint32_t* count);
int SfsCloseFile(unsigned entry);
int SfsCloseStatus(unsigned entry, bool* complete);
int SfsCreateFile(unsigned entry, const char* path);
int SfsCreateStatus(unsigned entry, bool* complete);
int SfsWriteFile(unsigned entry, const uint8_t* data, uint32_t count);
int SfsWriteStatus(unsigned entry, bool* complete);
int SfsSetFilePosition(unsigned entry, uint32_t position);
int SfsSetFilePositionStatus(unsigned entry, bool* complete);
// Nothing calls these; they do nothing.
int SfsOpenFileForWrite(unsigned entry, const char* path);
int SfsDeleteFile(const char* path);
int SfsDeleteStatus(bool* complete);

// The path check: 1 with the entry's resolved path and MIME index set, 0
// refused (the entry's path emptied).
int ConvertFileName(SfsFileEntry* entry, const char* path);

}  // namespace allegro

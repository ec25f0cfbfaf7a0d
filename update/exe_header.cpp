/*
 * Decides whether an open file is a program for the target's format and machine by reading its
 * header fields with pread, never moving the file offset. runsHere uses fstat to require a regular
 * file, takes its size, and hands both to the checker that target.format names. Each checker reads
 * fields at fixed offsets through the byte-order helpers and tests every offset and length against
 * that size with inside before relying on it. Nothing is shared between calls, and the first
 * failing test sets `why` and ends the check.
 */
#include "update/exe_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace orvl {
namespace {

// `n` bytes at `offset`, or false when the file is shorter.
bool readAt(int fd, long long offset, size_t n, std::vector<unsigned char>& out) {
  // Zero-filled first so `out` holds exactly n bytes; pread may return fewer than asked, so the
  // loop resumes at offset + got, and a return of 0 (end of file) or -1 ends with false.
  out.assign(n, 0);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint32_t be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// [offset, offset + length) lies inside a file of `size` bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
  // Written as a subtraction so offset + length cannot wrap: offset 100, length 50, size 120 gives
  // 50 <= 20, false.
  return offset <= size && length <= size - offset;
}

bool elf(int fd, uint64_t size, uint32_t machine, std::string& why) {
  std::vector<unsigned char> h;
  if (!readAt(fd, 0, 64, h) || std::memcmp(h.data(), "\x7f" "ELF", 4) != 0) {
    why = "not an ELF file";
    return false;
  }
  // Identification bytes: class 2 is 64-bit, data 1 is little-endian, version 1.
  if (h[4] != 2 || h[5] != 1 || h[6] != 1) {
    why = "not a 64-bit little-endian ELF file";
    return false;
  }
  const uint16_t type = le16(&h[16]), mach = le16(&h[18]);
  if (type != 2 && type != 3) {
    why = "an ELF file of type " + std::to_string(type) + ", not a program";
    return false;
  }
  if (mach != machine) {
    why = "an ELF file for machine " + std::to_string(mach) + ", not " + std::to_string(machine);
    return false;
  }
  const uint64_t phoff = le64(&h[32]);
  const uint16_t phentsize = le16(&h[54]), phnum = le16(&h[56]);
  // Each 64-bit program header is 56 bytes and phnum is 16-bit, so the product fits easily; 13
  // headers need 728 bytes from phoff.
  if (phnum == 0 || phentsize != 56 || !inside(phoff, uint64_t(phnum) * phentsize, size)) {
    why = "an ELF file whose program headers are missing or lie outside it";
    return false;
  }
  std::vector<unsigned char> ph;
  if (!readAt(fd, static_cast<long long>(phoff), size_t(phnum) * phentsize, ph)) {
    why = "an ELF file that could not be read";
    return false;
  }
  bool loads = false;
  for (size_t i = 0; i < phnum; ++i) {
    const unsigned char* p = &ph[i * phentsize];
    if (le32(p) != 1) continue;  // PT_LOAD
    loads = true;
    // File offset at +8 and file size at +32 of the program header; only loaded segments are held
    // to lie inside the file.
    if (!inside(le64(p + 8), le64(p + 32), size)) {
      why = "an ELF file whose segments lie outside it";
      return false;
    }
  }
  if (!loads) why = "an ELF file with nothing to load";
  return loads;
}

// A thin 64-bit Mach-O executable at `at`, `length` bytes long.
bool thinMachO(int fd, uint64_t at, uint64_t length, uint32_t cpu, std::string& why) {
  std::vector<unsigned char> h;
  if (length < 32 || !readAt(fd, static_cast<long long>(at), 32, h) || le32(&h[0]) != 0xfeedfacfu) {
    why = "not a 64-bit Mach-O file";
    return false;
  }
  const uint32_t type = le32(&h[4]), filetype = le32(&h[12]), ncmds = le32(&h[16]),
                 sizeofcmds = le32(&h[20]);
  if (type != cpu) {
    why = "a Mach-O file for CPU type " + std::to_string(type) + ", not " + std::to_string(cpu);
    return false;
  }
  if (filetype != 2) {  // MH_EXECUTE
    why = "a Mach-O file of type " + std::to_string(filetype) + ", not a program";
    return false;
  }
  // Load commands follow the 32-byte header and must fit within this slice's own length, not the
  // whole file.
  if (ncmds == 0 || !inside(32, sizeofcmds, length)) {
    why = "a Mach-O file whose load commands are missing or lie outside it";
    return false;
  }
  return true;
}

bool machO(int fd, uint64_t size, uint32_t cpu, std::string& why) {
  std::vector<unsigned char> h;
  if (!readAt(fd, 0, 8, h)) {
    why = "not a Mach-O file";
    return false;
  }
  // When the first four bytes, read big-endian, are not the universal magic, the whole file is
  // checked as one thin Mach-O.
  if (be32(&h[0]) != 0xcafebabeu) return thinMachO(fd, 0, size, cpu, why);
  // Universal: big-endian slices of 20 bytes (CPU type, subtype, offset, size, alignment).
  const uint32_t n = be32(&h[4]);
  std::vector<unsigned char> arcs;
  // At most 32 slices are read, that is at most 640 bytes from offset 8.
  if (n == 0 || n > 32 || !readAt(fd, 8, size_t(n) * 20, arcs)) {
    why = "a universal file without slices";
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* a = &arcs[i * 20];
    // Only the first slice of the target CPU type is judged, and its verdict is final.
    if (be32(a) != cpu) continue;
    const uint32_t off = be32(a + 8), len = be32(a + 12);
    if (!inside(off, len, size)) {
      why = "a universal file whose slice lies outside it";
      return false;
    }
    return thinMachO(fd, off, len, cpu, why);
  }
  why = "a universal file without a slice for CPU type " + std::to_string(cpu);
  return false;
}

bool pe(int fd, uint64_t size, uint32_t machine, std::string& why) {
  std::vector<unsigned char> h, nt;
  if (!readAt(fd, 0, 64, h) || h[0] != 'M' || h[1] != 'Z') {
    why = "not a PE file";
    return false;
  }
  // Offset of the PE header, stored at byte 60 of the MZ header.
  const uint32_t at = le32(&h[60]);
  // The 26 bytes cover the 4-byte signature, the 20-byte file header and the optional header's
  // 2-byte magic.
  if (!inside(at, 24 + 2, size) || !readAt(fd, at, 26, nt) || std::memcmp(nt.data(), "PE\0\0", 4) != 0) {
    why = "an MZ file without a PE header";
    return false;
  }
  const uint16_t mach = le16(&nt[4]), characteristics = le16(&nt[22]), optMagic = le16(&nt[24]);
  if (mach != machine) {
    why = "a PE file for machine " + std::to_string(mach) + ", not " + std::to_string(machine);
    return false;
  }
  // Characteristics bit 0x0002 marks an executable image, and optional magic 0x20b is PE32+.
  if (!(characteristics & 0x0002) || optMagic != 0x20b) {
    why = "a PE file that is not a 64-bit program";
    return false;
  }
  return true;
}

}  // namespace

bool runsHere(int fd, const platform::ExeTarget& target, std::string& why) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a file";
    return false;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  switch (target.format) {
    case platform::ExeFormat::Elf: return elf(fd, size, target.machine, why);
    case platform::ExeFormat::MachO: return machO(fd, size, target.machine, why);
    case platform::ExeFormat::Pe: return pe(fd, size, target.machine, why);
  }
  // Reached only for a format value outside the three handled cases.
  why = "an unknown format";
  return false;
}

}  // namespace orvl

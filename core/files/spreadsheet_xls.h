// core/files/spreadsheet_xls.h
//
// The Excel 97-2003 (.xls, BIFF inside an OLE compound file) side of the
// spreadsheet reader; only core/spreadsheet.cpp calls it. libfreexl reads
// the cells, but it reads from a path and sizes every sheet's grid from the
// file's own DIMENSION records before anything can be checked, so a few
// kilobytes can ask for gigabytes. A short scan of our own walks the
// workbook stream first: it refuses grids over the cap, encrypted books
// and texts that claim more than their record holds (libfreexl would copy
// them from past its buffer), and it collects what libfreexl drops or flattens (booleans, error
// values, the stored results of formulas). Only then is the upload written
// to a private temporary file for libfreexl, which reads it in a child
// process: a fault of its own the scan did not foresee ends that process
// and refuses the upload, and cannot touch the server's memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/files/spreadsheet.h"

namespace tarvo::spreadsheet::detail {

// True when the bytes start with the compound file signature.
bool is_compound_file(std::span<const std::uint8_t> bytes);

struct XlsBook {
  std::vector<Sheet> sheets;       // in workbook order
  std::vector<bool> unreadable;    // per sheet: over the cell cap
};

// Our own checks of an .xls file, without libfreexl: what read_xls runs
// before it starts the child.
Read<void> check_xls(std::span<const std::uint8_t> bytes, const Limits& limits);

// Every worksheet of an .xls file, read at once (libfreexl parses the whole
// book when it opens it).
Read<XlsBook> read_xls(std::span<const std::uint8_t> bytes, const Limits& limits);

// Built-in number formats that show dates or times (shared with xlsx).
bool builtin_date(long id);

// The used range from the filled cells.
void finish_range(Sheet& sheet);

}  // namespace tarvo::spreadsheet::detail

#include "core/files/excel.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tarvo::excel {
namespace {

Status check(lxw_error e) {
  if (e == LXW_NO_ERROR) return {};
  return fail(workbook_error(lxw_strerror(e)));
}

}  // namespace

CoreError workbook_error(std::string_view description) {
  std::string text = "مش قادرين نعمل ملف الإكسل: ";
  text += description;
  return CoreError::conflict(std::move(text));
}

Status Sheet::right_to_left() {
  worksheet_right_to_left(s_);
  return {};
}

Status Sheet::write_string(std::uint32_t row, std::uint16_t col, std::string_view text,
                           std::optional<Format> fmt) {
  if (text.empty()) return {};
  // The writer wants a terminated string; one buffer per thread serves every
  // cell of an export instead of an allocation per cell.
  thread_local std::string z;
  z.assign(text.data(), text.size());
  return check(worksheet_write_string(s_, row, col, z.c_str(), fmt ? fmt->f_ : nullptr));
}

Status Sheet::write_number(std::uint32_t row, std::uint16_t col, double value,
                           std::optional<Format> fmt) {
  return check(worksheet_write_number(s_, row, col, value, fmt ? fmt->f_ : nullptr));
}

Status Sheet::write_formula(std::uint32_t row, std::uint16_t col, std::string_view formula,
                            double result, std::optional<Format> fmt) {
  std::string z(formula);
  return check(
      worksheet_write_formula_num(s_, row, col, z.c_str(), fmt ? fmt->f_ : nullptr, result));
}

Status Sheet::set_column_width(std::uint16_t col, double width, std::optional<Format> fmt) {
  return check(worksheet_set_column(s_, col, col, width, fmt ? fmt->f_ : nullptr));
}

Status Sheet::freeze_panes(std::uint32_t row, std::uint16_t col) {
  worksheet_freeze_panes(s_, row, col);
  return {};
}

Result<Workbook> Workbook::create() { return open_new(false); }

Result<Workbook> Workbook::create_row_by_row() { return open_new(true); }

Result<Workbook> Workbook::open_new(bool row_by_row) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(workbook_error(ec.message()));
  std::string path = (dir / "tarvo-xlsx-XXXXXX.xlsx").string();
  int fd = mkstemps(path.data(), 5);  // private (0600) and unique
  if (fd < 0) return fail(workbook_error(std::strerror(errno)));
  ::close(fd);
  std::string tmpdir = dir.string();
  lxw_workbook_options opts{};
  opts.tmpdir = tmpdir.data();
  opts.constant_memory = row_by_row ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
  if (!wb) {
    std::filesystem::remove(path, ec);
    return fail(workbook_error("the workbook could not be created"));
  }
  return Workbook(wb, std::move(path));
}

Workbook::Workbook(Workbook&& o) noexcept : wb_(o.wb_), path_(std::move(o.path_)) {
  o.wb_ = nullptr;
  o.path_.clear();
}

Workbook::~Workbook() {
  if (wb_) {
    // Freeing a workbook that was never saved leaves each row-by-row
    // sheet's scratch stream open: a descriptor and a deleted file of the
    // rows so far, kept until the program ends.
    lxw_worksheet* s = nullptr;
    LXW_FOREACH_WORKSHEET(s, wb_) {
      if (s->optimize_tmpfile) {
        std::fclose(s->optimize_tmpfile);
        s->optimize_tmpfile = nullptr;
      }
    }
    lxw_workbook_free(wb_);
  }
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

Result<Sheet> Workbook::add_sheet(std::string_view name) {
  if (!wb_) return fail(workbook_error("the workbook is already saved"));
  std::string z(name);
  TRY(check(workbook_validate_sheet_name(wb_, z.c_str())));
  lxw_worksheet* s = workbook_add_worksheet(wb_, z.c_str());
  if (!s) return fail(workbook_error("the worksheet could not be added"));
  // A row-by-row sheet sends its rows through this stream, a call or more a
  // cell; one thread writes a workbook, so stdio's lock on every call goes.
  if (FILE* rows = s->optimize_tmpfile) __fsetlocking(rows, FSETLOCKING_BYCALLER);
  return Sheet(s);
}

Result<Format> Workbook::add_format(const FormatStyle& style) {
  if (!wb_) return fail(workbook_error("the workbook is already saved"));
  lxw_format* f = workbook_add_format(wb_);
  if (!f) return fail(workbook_error(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  if (style.bold) format_set_bold(f);
  if (style.font_size > 0) format_set_font_size(f, style.font_size);
  if (!style.num_format.empty()) format_set_num_format(f, style.num_format.c_str());
  if (style.center) format_set_align(f, LXW_ALIGN_CENTER);
  if (style.wrap) format_set_text_wrap(f);
  return Format(f);
}

Result<std::vector<std::uint8_t>> Workbook::save() {
  if (!wb_) return fail(workbook_error("the workbook is already saved"));
  lxw_error e = workbook_close(wb_);  // frees the workbook in every case
  wb_ = nullptr;
  TRY(check(e));
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  if (!in) return fail(workbook_error("the saved workbook could not be read back"));
  // One read of the file's size, not a character at a time.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bool bad = !in || in.gcount() != static_cast<std::streamsize>(bytes.size());
  in.close();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  path_.clear();
  if (bad) return fail(workbook_error("the saved workbook could not be read back"));
  return bytes;
}

}  // namespace tarvo::excel

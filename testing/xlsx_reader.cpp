/*
 * Runs small Python scripts, held here as text, to read and write workbooks. Each public call
 * first looks for an interpreter that can import the needed module and gives none without it.
 * Input goes to the script through files in a fresh temporary folder; a written workbook comes
 * back as a file, a read one as JSON on standard output. Destructors remove the folder on every
 * way out, so results are copied into memory before the return. Written workbooks are also passed
 * to fuzz_seed.
 */
#include "testing/xlsx_reader.h"

#include "testing/fuzz_seed.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace tarvo::testing {
namespace {

// Loads the workbook twice because openpyxl gives either formulas or their stored results, not
// both in one load. The second copy is asked only for formula cells. Values that JSON can't hold,
// such as dates, are turned into text.
constexpr const char* kScript = R"py(
import json, sys, openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
cached = openpyxl.load_workbook(path, data_only=True)
out = {"sheets": []}
for ws in wb.worksheets:
    cws = cached[ws.title]
    sheet = {"name": ws.title, "rtl": bool(ws.sheet_view.rightToLeft),
             "freeze": ws.freeze_panes, "widths": {}, "rows": []}
    for letter, dim in ws.column_dimensions.items():
        if dim.width is not None and dim.customWidth:
            sheet["widths"][letter] = dim.width
    for row in ws.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if v is not None and not isinstance(v, (str, int, float, bool)):
                v = str(v)
            f = cws.cell(row=c.row, column=c.column).value if c.data_type == "f" else None
            cells.append({"v": v, "t": c.data_type, "bold": bool(c.font and c.font.b), "f": f,
                          "fmt": c.number_format})
        sheet["rows"].append(cells)
    out["sheets"].append(sheet)
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)py";

// The sheet that a new workbook starts with is removed, so only the described ones remain. Rows
// and columns count from 1 here. openpyxl takes a string that starts with "=" as a formula.
constexpr const char* kWriteScript = R"py(
import datetime, json, sys, openpyxl
desc = json.load(open(sys.argv[1], encoding="utf-8"))
wb = openpyxl.Workbook()
wb.remove(wb.active)
for s in desc["sheets"]:
    ws = wb.create_sheet(s["name"])
    if s.get("hidden"):
        ws.sheet_state = "hidden"
    for r, row in enumerate(s["rows"], start=1):
        for c, v in enumerate(row, start=1):
            if v is None:
                continue
            if isinstance(v, dict):
                v = datetime.date.fromisoformat(v["date"])
            ws.cell(row=r, column=c, value=v)
wb.save(sys.argv[2])
)py";

// xlwt counts rows and columns from 0, unlike openpyxl. The "hidden" key isn't looked at here.
constexpr const char* kXlsScript = R"py(
import datetime, json, sys, xlwt
desc = json.load(open(sys.argv[1], encoding="utf-8"))
wb = xlwt.Workbook(encoding="utf-8")
dates = xlwt.easyxf(num_format_str="dd/mm/yyyy")
for s in desc["sheets"]:
    ws = wb.add_sheet(s["name"])
    for r, row in enumerate(s["rows"]):
        for c, v in enumerate(row):
            if v is None:
                continue
            if isinstance(v, dict) and "date" in v:
                ws.write(r, c, datetime.date.fromisoformat(v["date"]), dates)
            elif isinstance(v, dict) and "error" in v:
                ws.row(r).set_cell_error(c, v["error"])
            elif isinstance(v, dict) and "formula" in v:
                ws.write(r, c, xlwt.Formula(v["formula"]))
            else:
                ws.write(r, c, v)
wb.save(sys.argv[2])
)py";

// Owns a temporary folder for one run. An empty dir means that it couldn't be made, so callers
// must check it before use.
struct TempFolder {
  std::filesystem::path dir;
  TempFolder() {
    // mkdtemp writes the final name over the X's, so it needs a string of its own that can be
    // changed.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-xlsx-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~TempFolder() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The import's exit status is the answer; its output is dropped, so a missing module leaves no
// noise in the test log.
bool has_module(const std::string& py, const char* module) {
  std::string cmd = py + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Nothing is remembered between calls: each one starts a process for every candidate until one
// succeeds.
std::optional<std::string> python_with(const char* module) {
  // Debian's interpreter carries the python3-* modules; a python3 earlier on
  // the PATH may not.
  for (const char* py : {"/usr/bin/python3", "python3"})
    if (has_module(py, module)) return std::string(py);
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> run_writer(const std::string& py, const char* script_text,
                                                    const std::string& description, const char* out_name) {
  TempFolder tmp;
  if (tmp.dir.empty()) return std::nullopt;
  auto desc = tmp.dir / "book.json";
  auto script = tmp.dir / "write.py";
  auto book = tmp.dir / out_name;
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before the script starts.
  std::ofstream(desc, std::ios::binary) << description;
  std::ofstream(script) << script_text;
  std::string cmd =
      py + " '" + script.string() + "' '" + desc.string() + "' '" + book.string() + "'";
  // Any non-zero status gives none, even if the script had already begun the output file.
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(book, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> openpyxl_python() { return python_with("openpyxl"); }

std::optional<std::string> xlwt_python() { return python_with("xlwt"); }

std::optional<std::string> read_xlsx(const std::vector<std::uint8_t>& bytes) {
  auto py = openpyxl_python();
  if (!py) return std::nullopt;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-xlsx-read-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::nullopt;
  std::filesystem::path dir = tmpl;
  // Set up right after the folder exists, so that every return below removes it.
  struct Cleanup {
    std::filesystem::path d;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  } cleanup{dir};
  auto book = dir / "book.xlsx";
  auto script = dir / "read.py";
  {
    std::ofstream(book, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(script) << kScript;
  }
  std::string cmd = *py + " '" + script.string() + "' '" + book.string() + "'";
  // Only standard output is captured; the script's errors still go to the test's own stderr.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe must be read to its end first, or a script with much output could block or fail. Only
  // now is the exit status known, so text from a failed run is thrown away here.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> write_xlsx(const std::string& description) {
  auto py = openpyxl_python();
  if (!py) return std::nullopt;
  auto out = run_writer(*py, kWriteScript, description, "book.xlsx");
  // Only a workbook that was really written becomes a seed.
  if (out) fuzz_seed("spreadsheet", *out);
  return out;
}

std::optional<std::vector<std::uint8_t>> write_xls(const std::string& description) {
  auto py = xlwt_python();
  if (!py) return std::nullopt;
  auto out = run_writer(*py, kXlsScript, description, "book.xls");
  if (out) fuzz_seed("xls", *out);
  return out;
}

}  // namespace tarvo::testing

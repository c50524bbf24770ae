#include "testing/hostile_sheets.h"

#include <string>

#include "testing/zip_file.h"

namespace tarvo::testing {

std::vector<std::uint8_t> far_cell_xlsx(int rows) {
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string book_rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  std::string sheet =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>" + n + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  return make_zip({{"_rels/.rels", rels},
                   {"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", book_rels},
                   {"xl/worksheets/sheet1.xml", sheet}});
}

std::vector<std::uint8_t> far_cell_ods(int rows) {
  std::string x =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="S">)";
  for (int r = 1; r <= rows; ++r)
    x += R"(<table:table-row><table:table-cell table:number-columns-repeated="16383"/>)"
         R"(<table:table-cell office:value-type="float" office:value=")" +
         std::to_string(r) + R"("/></table:table-row>)";
  x += "</table:table></office:spreadsheet></office:body></office:document-content>";
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", x}});
}

std::vector<std::uint8_t> comma_csv(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes, ',');
  if (!out.empty()) out.back() = '\n';
  return out;
}

}  // namespace tarvo::testing

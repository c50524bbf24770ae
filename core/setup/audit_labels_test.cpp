// Every action the program writes to the audit log has its Arabic label:
// the action codes are read from the sources of core/ as they are written
// there, so a new operation without a label fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/shop/audit.h"

namespace tarvo::audit {
namespace audit_labels_test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text inside the bracket that opens at `at`, string literals skipped.
std::string inside(const std::string& s, std::size_t at, char open, char close) {
  int depth = 0;
  for (std::size_t j = at; j < s.size(); ++j) {
    if (s[j] == '"') {
      for (++j; j < s.size() && s[j] != '"'; ++j)
        if (s[j] == '\\') ++j;
    } else if (s[j] == open) {
      ++depth;
    } else if (s[j] == close && --depth == 0) {
      return s.substr(at + 1, j - at - 1);
    }
  }
  return {};
}

// The top-level elements of an argument or initializer list.
std::vector<std::string> elements(const std::string& a) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c == '"') {
      std::size_t k = i + 1;
      for (; k < a.size() && a[k] != '"'; ++k)
        if (a[k] == '\\') ++k;
      out.back() += a.substr(i, k - i + 1);
      i = k;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') --depth;
    if (c == ',' && depth == 0) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

const std::regex kCode(R"re("([a-z][a-z_]*(?:\.[a-z][a-z_]*)+)")re");

void codes_in(const std::string& text, std::set<std::string>& out) {
  for (std::sregex_iterator it(text.begin(), text.end(), kCode), end; it != end; ++it)
    out.insert((*it)[1].str());
}

// The action codes of one source file: literals given as the action of
// audit::record, given to a helper of the file that passes its parameter on
// as the action, or set as the action member of a table of rules.
struct Found {
  std::set<std::string> codes;
  std::set<std::string> suffixes;  // ".create" of `word + ".create"`
  std::vector<std::string> unread;
};

void scan(const std::string& s, const std::string& file, Found& found) {
  static const std::regex record(R"(audit::record\()");
  for (std::sregex_iterator it(s.begin(), s.end(), record), end; it != end; ++it) {
    std::size_t open = it->position() + it->length() - 1;
    auto args = elements(inside(s, open, '(', ')'));
    if (args.size() < 3) continue;
    const std::string action = args[2];
    std::set<std::string> literal;
    codes_in(action, literal);
    std::smatch m;
    if (!literal.empty()) {
      found.codes.insert(literal.begin(), literal.end());
    } else if (std::regex_search(action, m, std::regex(R"re(\+\s*"(\.[a-z_]+)")re"))) {
      found.suffixes.insert(m[1].str());
    } else if (std::regex_search(action, m, std::regex(R"(^\s*\w+\.(\w+)\s*$)"))) {
      // A member of a rule table: the same position of each initializer.
      const std::string member = m[1].str();
      std::smatch sm;
      std::string::const_iterator from = s.begin();
      bool any = false;
      static const std::regex strukt(R"(struct (\w+) \{)");
      while (std::regex_search(from, s.end(), sm, strukt)) {
        std::size_t brace = (sm[0].second - s.begin()) - 1;
        std::vector<std::string> names;
        std::stringstream fields(inside(s, brace, '{', '}'));
        for (std::string f; std::getline(fields, f, ';');) {
          std::smatch nm;
          if (std::regex_search(f, nm, std::regex(R"((\w+)\s*$)"))) names.push_back(nm[1].str());
        }
        from = sm[0].second;
        auto at = std::find(names.begin(), names.end(), member);
        if (at == names.end()) continue;
        const std::size_t index = at - names.begin();
        std::regex init(sm[1].str() + R"((?:\s+\w+)?\{)");
        for (std::sregex_iterator i(s.begin(), s.end(), init), e; i != e; ++i) {
          std::size_t b = i->position() + i->length() - 1;
          if (s.compare(i->position(), 7, "struct ") == 0) continue;
          auto el = elements(inside(s, b, '{', '}'));
          if (index < el.size()) codes_in(el[index], found.codes), any = true;
        }
      }
      if (!any) found.unread.push_back(file + ": " + action);
    } else if (std::regex_search(action, m, std::regex(R"(^\s*(\w+)\s*$)"))) {
      // A parameter of the helper around the call: the literals its callers
      // in the file hand it.
      std::string head = s.substr(0, it->position());
      std::smatch fm;
      std::string helper;
      static const std::regex def(R"((?:^|\n)[A-Za-z][^\n(]*?\b(\w+)\()");
      for (std::sregex_iterator d(head.begin(), head.end(), def), e; d != e; ++d) helper = (*d)[1].str();
      std::regex call("\\b" + helper + "\\(");
      bool any = false;
      for (std::sregex_iterator c(s.begin(), s.end(), call), e; c != e; ++c) {
        for (const auto& el : elements(inside(s, c->position() + c->length() - 1, '(', ')'))) {
          std::size_t before = found.codes.size();
          if (el.find('"') != std::string::npos) codes_in(el, found.codes);
          any = any || found.codes.size() > before;
        }
      }
      if (!any) found.unread.push_back(file + ": " + action);
    } else {
      found.unread.push_back(file + ": " + action);
    }
  }
}

TEST(AuditLabels, EveryActionWrittenInCoreHasItsArabicLabel) {
  const char* root = std::getenv("TARVO_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "TARVO_SOURCE_DIR names the source tree";
  Found found;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / "core")) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || !name.ends_with(".cpp") || name.ends_with("_test.cpp")) continue;
    scan(read_file(e.path()), e.path().string(), found);
  }
  EXPECT_TRUE(found.unread.empty()) << "actions the scan cannot read: " << found.unread.front();
  for (const auto& suffix : found.suffixes)
    for (auto kind : {catalog::CatalogKind::Brand, catalog::CatalogKind::Category})
      found.codes.insert(std::string(catalog::kind_word(kind)) + suffix);
  // The scan reads the operations of every area, not a handful.
  EXPECT_GT(found.codes.size(), 120u);
  for (const auto& code : {"journal.draft", "settings.receipt_logo", "user.created", "quote.save",
                           "brand.create", "returned_item.disposed"})
    EXPECT_TRUE(found.codes.contains(code)) << "the scan missed " << code;
  std::vector<std::string> unlabelled;
  for (const auto& code : found.codes)
    if (action_label(code) == code) unlabelled.push_back(code);
  EXPECT_TRUE(unlabelled.empty()) << unlabelled.size() << " without a label, first "
                                  << (unlabelled.empty() ? "" : unlabelled.front());
}

}  // namespace
}  // namespace tarvo::audit

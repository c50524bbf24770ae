// Every action the program writes to the audit log has its Arabic label
// and the heading of its group, every key its details write has its Arabic
// word and every thing an entry is about its Arabic name: the calls are read
// from the sources of core/ and api/ as they are written there, so a new
// operation, key or thing without its words fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

std::string_view text_trim(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

bool has_latin(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The body of the function a position falls in: from the end of the one
// before it (a closing brace alone on its line) to the position.
std::string function_head(const std::string& s, std::size_t at) {
  std::size_t start = s.rfind("\n}\n", at);
  return s.substr(start == std::string::npos ? 0 : start, at - (start == std::string::npos ? 0 : start));
}

// The body of a function of the file by its name, empty when it has none.
std::string function_body(const std::string& s, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(s, m, std::regex("\\b" + name + R"(\([^;{]*\)\s*\{)"))) return {};
  return inside(s, m.position() + m.length() - 1, '{', '}');
}

// The top-level keys of the object whose initializer list opens at `at`:
// the first literal of each {"key", value} element.
void keys_at(const std::string& s, std::size_t at, std::set<std::string>& out) {
  static const std::regex first(R"re(^\s*\{\s*"([a-z][a-z0-9_]*)"\s*,)re");
  for (const auto& el : elements(inside(s, at, '{', '}'))) {
    std::smatch m;
    if (std::regex_search(el, m, first)) out.insert(m[1].str());
  }
}

// The keys of every JSON object literal in the text ("json{...}"), nested
// ones left to the literal around them, and of "name[\"key\"] =" writes.
void literal_keys(const std::string& text, std::set<std::string>& out) {
  static const std::regex literal(R"(\bjson\s*\{)");
  static const std::regex subscript(R"re(\w\["([a-z][a-z0-9_]*)"\]\s*=[^=])re");
  std::size_t covered = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
    std::size_t brace = it->position() + it->length() - 1;
    if (brace < covered) continue;
    keys_at(text, brace, out);
    covered = brace + inside(text, brace, '{', '}').size() + 2;
  }
  for (std::sregex_iterator it(text.begin(), text.end(), subscript), end; it != end; ++it)
    out.insert((*it)[1].str());
}

// The keys a variable of the text is built with: "x{...}", "x = {...}" and
// "x[\"key\"] =".
void variable_keys(const std::string& text, const std::string& name, std::set<std::string>& out) {
  std::regex built("\\b" + name + R"(\s*(?:=\s*)?\{)");
  for (std::sregex_iterator it(text.begin(), text.end(), built), end; it != end; ++it)
    keys_at(text, it->position() + it->length() - 1, out);
  std::regex subscript("\\b" + name + R"re(\["([a-z][a-z0-9_]*)"\]\s*=[^=])re");
  for (std::sregex_iterator it(text.begin(), text.end(), subscript), end; it != end; ++it)
    out.insert((*it)[1].str());
}

// What one call writes: its action codes, its things and the top-level keys
// of its details, read from the call, from the variable it builds them in
// before the call, from the functions of the file it builds them with and
// from the callers of a helper it sits in.
struct CallWords {
  std::string where;
  std::set<std::string> actions;
  std::set<std::string> entities;
  std::set<std::string> keys;
};

std::vector<CallWords> calls_of(const std::string& s, const std::string& file) {
  static const std::regex record(R"(audit::record\()");
  static const std::regex literal(R"re("([a-z][a-z_]*)")re");
  static const std::regex word(R"(\b([a-z_]\w*)\b(\s*\()?)");
  static const std::regex def(R"((?:^|\n)[A-Za-z][^\n(]*?\b(\w+)\()");
  std::vector<CallWords> out;
  for (std::sregex_iterator it(s.begin(), s.end(), record), end; it != end; ++it) {
    std::size_t open = it->position() + it->length() - 1;
    auto args = elements(inside(s, open, '(', ')'));
    if (args.size() < 6) continue;
    CallWords w;
    w.where = file + ":" + std::to_string(std::count(s.begin(), s.begin() + it->position(), '\n') + 1);
    codes_in(args[2], w.actions);
    for (std::sregex_iterator l(args[3].begin(), args[3].end(), literal), e; l != e; ++l)
      w.entities.insert((*l)[1].str());
    const std::string& details = args[5];
    const std::string head = function_head(s, it->position());
    literal_keys(details, w.keys);
    // Outside the literals: the variables and the builder functions named.
    std::string bare = details;
    for (std::size_t at; (at = bare.find("json{")) != std::string::npos;)
      bare.erase(at, 4 + inside(bare, at + 4, '{', '}').size() + 2);
    for (std::sregex_iterator c(bare.begin(), bare.end(), word), e; c != e; ++c) {
      const std::string name = (*c)[1].str();
      if (name == "with_approval") w.keys.insert({"approved_by", "via_pin"});
      else if ((*c)[2].matched) literal_keys(function_body(s, name), w.keys);
      else variable_keys(head, name, w.keys);
    }
    // Inside a helper that passes its details on: what its callers hand it.
    std::string helper;
    for (std::sregex_iterator d(head.begin(), head.end(), def), e; d != e; ++d) helper = (*d)[1].str();
    if (!helper.empty() && std::regex_match(details, std::regex(R"(\s*\w+\s*)")) &&
        head.find("& " + std::string(text_trim(details))) != std::string::npos) {
      std::regex call("\\b" + helper + "\\(");
      for (std::sregex_iterator c(s.begin(), s.end(), call), e; c != e; ++c) {
        std::string a = inside(s, c->position() + c->length() - 1, '(', ')');
        literal_keys(a, w.keys);
        codes_in(a, w.actions);
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> sources() {
  std::vector<std::pair<std::string, std::string>> out;
  const char* root = std::getenv("TARVO_SOURCE_DIR");
  if (!root) return out;
  for (const char* folder : {"core", "api"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / folder)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || !name.ends_with(".cpp") || name.ends_with("_test.cpp")) continue;
      out.emplace_back(e.path().string(), read_file(e.path()));
    }
  return out;
}

TEST(AuditKeyWords, EveryKeyAndThingAnEntryWritesReadsInArabic) {
  ASSERT_NE(std::getenv("TARVO_SOURCE_DIR"), nullptr) << "TARVO_SOURCE_DIR names the source tree";
  std::size_t calls = 0;
  std::set<std::string> all_keys;
  std::vector<std::string> latin;
  for (const auto& [file, text] : sources()) {
    for (const auto& w : calls_of(text, file)) {
      ++calls;
      std::set<std::string> entities = w.entities;
      if (w.where.find("catalog/catalog.cpp") != std::string::npos)
        for (auto kind : {catalog::CatalogKind::Brand, catalog::CatalogKind::Category})
          entities.insert(std::string(catalog::kind_word(kind)));
      for (const auto& entity : entities)
        if (has_latin(entity_text(entity, "7")) || has_latin(entity_text(entity, "")))
          latin.push_back(w.where + " thing " + entity + " -> " + entity_text(entity, "7"));
      const std::string action = w.actions.empty() ? "" : *w.actions.begin();
      for (const auto& key : w.keys) {
        all_keys.insert(key);
        for (const nlohmann::json& value : {nlohmann::json(12), nlohmann::json(true)}) {
          std::string shown = details_text(action, nlohmann::json{{key, value}}.dump(), kAllParts);
          if (has_latin(shown)) latin.push_back(w.where + " key " + key + " -> " + shown);
        }
      }
    }
  }
  // The walk reads the calls of every area and the keys built away from them.
  EXPECT_GT(calls, 110u);
  for (const char* key : {"cash_delta", "share_bps", "not_sellable_qty", "deposit_action", "paid_now",
                          "life_months", "on", "approved_by", "overtime_rate_bps", "name"})
    EXPECT_TRUE(all_keys.contains(key)) << "the walk missed " << key;
  EXPECT_TRUE(latin.empty()) << latin.size() << " left in code, first " << (latin.empty() ? "" : latin.front());
  for (const auto& l : latin) ADD_FAILURE() << l;
}

TEST(AuditLabels, EveryActionWrittenHasItsArabicLabel) {
  ASSERT_NE(std::getenv("TARVO_SOURCE_DIR"), nullptr) << "TARVO_SOURCE_DIR names the source tree";
  Found found;
  for (const auto& [file, text] : sources()) scan(text, file, found);
  EXPECT_TRUE(found.unread.empty()) << "actions the scan cannot read: " << found.unread.front();
  for (const auto& suffix : found.suffixes)
    for (auto kind : {catalog::CatalogKind::Brand, catalog::CatalogKind::Category})
      found.codes.insert(std::string(catalog::kind_word(kind)) + suffix);
  // The scan reads the operations of every area, not a handful.
  EXPECT_GT(found.codes.size(), 120u);
  for (const auto& code : {"journal.draft", "settings.receipt_logo", "user.created", "quote.save",
                           "brand.create", "returned_item.disposed", "report.exported", "drawer.opened"})
    EXPECT_TRUE(found.codes.contains(code)) << "the scan missed " << code;
  std::vector<std::string> unlabelled;
  for (const auto& code : found.codes)
    if (action_label(code) == code) unlabelled.push_back(code);
  EXPECT_TRUE(unlabelled.empty()) << unlabelled.size() << " without a label, first "
                                  << (unlabelled.empty() ? "" : unlabelled.front());
  // And the action filter heads each one's group in Arabic.
  std::vector<std::string> ungrouped;
  for (const auto& code : found.codes)
    if (group_label(code) == kOtherGroupHeading) ungrouped.push_back(code);
  EXPECT_TRUE(ungrouped.empty()) << ungrouped.size() << " without a group heading, first "
                                 << (ungrouped.empty() ? "" : ungrouped.front());
}

}  // namespace
}  // namespace tarvo::audit

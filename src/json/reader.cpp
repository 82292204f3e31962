/*
 * Reads one JSON text into a value by recursive descent. run first checks the encoding of the
 * whole text; parse_value then chooses a parser by the first byte, and arrays and objects call it
 * again for what they hold. The functions share the cursor pos_ and return false once error_ is
 * set, which callers pass straight up, so the first error is the one reported. Members of open
 * objects wait in one shared list until their object closes.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/utf8.hpp"
#include "json/member_index.hpp"

namespace tovane::json {
namespace {

// Good for one run, since nothing resets the cursor or the lists. It only views the text and
// refers to the options, so both must outlive it.
class parser {
 public:
  parser(std::string_view text, const parse_options& options) : text_(text), options_(options) {}

  result<value> run() {
    if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
      return error_at(0, "byte-order mark is not allowed");
    }
    // Checked once for the whole text, because parse_string copies runs of bytes without looking
    // at their encoding again.
    if (auto bad = utf8::first_invalid(text_)) return error_at(*bad, "invalid UTF-8");
    skip_space();
    if (pos_ >= text_.size()) return error_at(pos_, "EOF while parsing a value");
    value out;
    if (!parse_value(out, 0)) return fail(std::move(error_));
    skip_space();
    if (pos_ < text_.size()) return error_at(pos_, "trailing characters");
    return out;
  }

 private:
  failure<std::string> error_at(std::size_t at, std::string_view what) {
    set_error(at, what);
    return fail(error_);
  }

  bool set_error(std::size_t at, std::string_view what) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = at < text_.size() ? at : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') ++line, line_start = i + 1;
    }
    // Columns count bytes from 1; at the end of the text they point past the last byte.
    const std::size_t column = at - line_start + 1;
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }

  // depth is the number of arrays and objects around this value; only a further '[' or '{' raises
  // it.
  bool parse_value(value& out, int depth) {
    if (at_end()) return set_error(pos_, "EOF while parsing a value");
    const char c = text_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return parse_literal("true", value(true), out);
      case 'f': return parse_literal("false", value(false), out);
      case 'n': return parse_literal("null", value(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return set_error(pos_, "expected value");
    }
  }

  // Looks no further than the word itself: in "truex" the x is left for the caller, which refuses
  // it as trailing characters or a missing separator.
  bool parse_literal(std::string_view word, value literal, value& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size()) return set_error(text_.size(), "EOF while parsing a value");
      if (text_[pos_ + i] != word[i]) return set_error(pos_ + i, "expected value");
    }
    pos_ += word.size();
    out = std::move(literal);
    return true;
  }

  // Bounds the recursion, and with it the stack that hostile nesting could use. With max_depth 2,
  // "[[1]]" passes and "[[[1]]]" fails at its third bracket.
  bool enter(int depth) {
    if (depth > options_.max_depth) return set_error(pos_, "recursion limit exceeded");
    return true;
  }

  bool parse_array(value& out, int depth) {
    if (!enter(depth)) return false;
    ++pos_;
    out = value::array();
    skip_space();
    if (!at_end() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (std::size_t index = 0;; ++index) {
      skip_space();
      // An empty array has already returned, so a ']' here can only follow a comma, as in "[1,]".
      if (!at_end() && text_[pos_] == ']') return set_error(pos_, "trailing comma");
      // Kept while the element is parsed, so that refuse_duplicate sees where a nested object
      // lies.
      path_.push_back(path_step{{}, index, true});
      value element;
      const bool good = parse_value(element, depth);
      path_.pop_back();
      if (!good) return false;
      out.push_back(std::move(element));
      skip_space();
      if (at_end()) return set_error(pos_, "EOF while parsing a list");
      // The cursor has moved past the separator here, hence the pos_ - 1 in the error below.
      const char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return set_error(pos_ - 1, "expected `,` or `]`");
    }
  }

  bool parse_object(value& out, int depth) {
    if (!enter(depth)) return false;
    ++pos_;
    out = value::object();
    skip_space();
    if (!at_end() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    // This object's members so far are the top of the one list all open objects share.
    const std::size_t base = open_members_.size();
    // Taken anew at each use: nested objects append to the same vector and may move its storage,
    // so a stored span could dangle. base is an index for the same reason.
    const auto members = [&] { return std::span(open_members_).subspan(base); };
    member_index index;
    while (true) {
      skip_space();
      if (at_end()) return set_error(pos_, "EOF while parsing an object");
      if (text_[pos_] == '}') return set_error(pos_, "trailing comma");
      if (text_[pos_] != '"') return set_error(pos_, "key must be a string");
      const std::size_t key_at = pos_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_space();
      if (at_end()) return set_error(pos_, "EOF while parsing an object");
      if (text_[pos_] != ':') return set_error(pos_, "expected `:`");
      ++pos_;
      skip_space();
      // The step gets a copy of the key, which is still needed for the search and the insertion
      // below.
      path_.push_back(path_step{key, 0, false});
      value member;
      const bool good = parse_value(member, depth);
      path_.pop_back();
      // A nested object that succeeded has cut the list back to its own base, so the list ends
      // with this object's members again.
      if (!good) return false;
      // A repeated name keeps the first one's place and takes the last value.
      if (const auto earlier = index.find(members(), key); earlier.position) {
        // path_ has been popped, so it leads to this object and not to the repeated member. The
        // value is parsed before this question, so an error inside it is reported first.
        if (options_.refuse_duplicate && options_.refuse_duplicate(path_, key)) {
          return set_error(key_at, "duplicate field `" + key + "`");
        }
        // {"a":1,"b":2,"a":3} becomes a = 3, then b = 2.
        members()[*earlier.position].second = std::move(member);
      } else {
        open_members_.emplace_back(std::move(key), std::move(member));
        // Must follow the insertion, since add_last expects the new member at the back; earlier
        // brings the hash from the failed search.
        index.add_last(members(), earlier);
      }
      skip_space();
      if (at_end()) return set_error(pos_, "EOF while parsing an object");
      const char c = text_[pos_++];
      if (c == '}') {
        // The names are unique here, so they go in without the object's own search by name.
        auto& object = out.get_ref<value::object_t&>();
        object.reserve(open_members_.size() - base);
        for (auto& [name, v] : members()) object.emplace_back(std::move(name), std::move(v));
        // Drops the moved-from members and leaves those of the enclosing objects; the capacity
        // stays for later objects.
        open_members_.resize(base);
        return true;
      }
      if (c != ',') return set_error(pos_ - 1, "expected `,` or `}`");
    }
  }

  // Moves the cursor only when all four digits are good, so a caller's error points at the first
  // of them. "00e9" gives 0xE9.
  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    pos_ += 4;
    return v;
  }

  // Appends to out, so callers pass an empty string. Starts on the opening quote and ends just
  // past the closing one.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return set_error(pos_, "EOF while parsing a string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // The cast matters where char is signed: bytes of multi-byte characters would be negative
      // there and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return set_error(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        // A run of plain bytes goes in at once.
        std::size_t end = pos_ + 1;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20)
          ++end;
        out.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      const std::size_t escape_at = pos_;
      ++pos_;
      if (at_end()) return set_error(pos_, "EOF while parsing a string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return set_error(pos_, "invalid escape");
          char32_t cp = *unit;
          // Code points above U+FFFF come as two escapes, high half first, so a low half met here
          // has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error(escape_at, "lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return set_error(escape_at, "lone leading surrogate in hex escape");
            }
            pos_ += 2;
            auto low = hex4();
            if (!low) return set_error(pos_, "invalid escape");
            if (*low < 0xDC00 || *low > 0xDFFF) return set_error(escape_at, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: return set_error(escape_at, "invalid escape");
      }
    }
  }

  // Walks the JSON grammar first and converts afterwards, because from_chars alone would accept
  // forms such as "01" or "1.".
  bool parse_number(value& out) {
    const std::size_t start = pos_;
    const auto digit = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (text_[pos_] == '-') ++pos_;
    if (!digit()) return set_error(pos_, "invalid number");
    if (text_[pos_] == '0') {
      ++pos_;
      if (digit()) return set_error(pos_, "invalid number");
    } else {
      while (digit()) ++pos_;
    }
    // Tells how the number is written, not its value: 1.0 and 1e2 become doubles.
    bool integral = true;
    bool negative_exponent = false;
    if (!at_end() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) return set_error(pos_, "invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      // Remembered because from_chars reports overflow and underflow with the same error code.
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) negative_exponent = text_[pos_++] == '-';
      if (!digit()) return set_error(pos_, "invalid number");
      while (digit()) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Whole numbers are int64 where they fit and uint64 above that, as with 9223372036854775808.
    // What fits neither, such as 18446744073709551616, falls through to the double below.
    if (integral) {
      if (*first == '-') {
        std::int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(v);
          } else {
            out = v;
          }
          return true;
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // A negative exponent underflows to zero, which is a value; anything else overflowed.
      if (negative_exponent) {
        // 1e-400 gives 0.0 and -1e-400 gives -0.0, while 1e400 is refused.
        out = *first == '-' ? -0.0 : 0.0;
        return true;
      }
      return set_error(start, "number out of range");
    }
    if (r.ec != std::errc() || r.ptr != last) return set_error(start, "invalid number");
    out = d;
    return true;
  }

  std::string_view text_;
  const parse_options& options_;
  std::size_t pos_ = 0;
  std::vector<path_step> path_;
  member_list open_members_;
  std::string error_;
};

}  // namespace

result<value> parse_strict(std::string_view text, const parse_options& options) { return parser(text, options).run(); }

}  // namespace tovane::json

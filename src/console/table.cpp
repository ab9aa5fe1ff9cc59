#include "console/table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>

#include "common/io.h"
#include "console/text.h"

namespace tess::console {
namespace {

constexpr int64_t kOverflowPenalty = 100000;

// What a byte tells about a cell's text, OR-ed over all bytes in one branch-free pass.
constexpr uint8_t kNewline = 1, kSpace = 2, kNotPlain = 4;  // not plain: not printable ASCII
struct ByteClass {
  uint8_t bits[256];
};
constexpr ByteClass MakeByteClass() {
  ByteClass c{};
  for (int b = 0; b < 256; ++b) {
    c.bits[b] = (b == '\n') ? kNewline : (b == ' ') ? kSpace : (b < 0x20 || b >= 0x7f) ? kNotPlain : 0;
  }
  return c;
}
constexpr ByteClass kByteClass = MakeByteClass();

inline unsigned ClassifyBytes(const char* p, size_t n) {
  unsigned seen = 0;
  for (size_t i = 0; i < n; ++i) seen |= kByteClass.bits[static_cast<unsigned char>(p[i])];
  return seen;
}

// The OR of the classes of all bytes, eight at a time (cells are mostly plain words).
inline unsigned Classify(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  unsigned seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, text.data() + i, 8);
    const bool control = ((v - kOnes * 0x20) & ~v & kHigh) != 0;  // some byte below 0x20
    if (has_zero(v ^ (kOnes * ' '))) seen |= kSpace;
    if ((v & kHigh) || control || has_zero(v ^ (kOnes * 0x7f))) {
      // Rare: let the exact table sort out line feeds from other control bytes.
      seen |= ClassifyBytes(text.data() + i, 8);
    }
  }
  return seen | ClassifyBytes(text.data() + i, text.size() - i);
}

// Cheap pre-check before trimming and matching: a number starts with a digit or "-",
// possibly after white space (ASCII, or any non-ASCII byte that may begin a wide space).
inline bool MayBeNumeric(std::string_view text) {
  if (text.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  return (c >= '0' && c <= '9') || c == '-' || c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80;
}

inline void Grow(std::vector<size_t>& v, size_t index, size_t value) {
  if (v.size() <= index) v.resize(index + 1, 0);
  if (v[index] < value) v[index] = value;
}

// Working storage of the wrapping of one cell, reused so long cells cost no allocations.
struct WrapScratch {
  std::vector<size_t> word_start, word_width, next;
  std::vector<int64_t> prefix, cost;
};

// Breaks words into lines of minimal raggedness for width w; next[i] is the index of the
// word that starts the line after the one starting at word i.
void BreakWords(WrapScratch& s, size_t w) {
  const std::vector<size_t>& word_width = s.word_width;
  const size_t n = word_width.size();
  // prefix[k] = sum of widths of words 0..k-1; width(i, j) = prefix[j+1] - prefix[i] + (j - i).
  s.prefix.assign(n + 1, 0);
  for (size_t k = 0; k < n; ++k) s.prefix[k + 1] = s.prefix[k] + static_cast<int64_t>(word_width[k]);
  auto span_width = [&](size_t i, size_t j) { return s.prefix[j + 1] - s.prefix[i] + static_cast<int64_t>(j - i); };
  const int64_t lim = static_cast<int64_t>(w);
  s.cost.assign(n, 0);
  s.next.assign(n, n);
  for (size_t i = n; i-- > 0;) {
    if (span_width(i, n - 1) <= lim) continue;  // the last line: cost 0
    int64_t best = std::numeric_limits<int64_t>::max();
    size_t best_j = i + 1;
    for (size_t j = i + 1; j < n; ++j) {
      const int64_t width = span_width(i, j - 1);
      const int64_t d = lim - width;
      int64_t c = d * d + s.cost[j];
      if (width > lim) c += kOverflowPenalty;
      if (c < best) {  // strict: the smallest j wins among equal costs
        best = c;
        best_j = j;
      }
      // Past the limit every longer line costs at least d² + penalty, and more each step.
      if (width > lim && d * d + kOverflowPenalty >= best) break;
    }
    s.cost[i] = best;
    s.next[i] = best_j;
  }
}

std::string FormatHeader(std::string_view line) {
  std::string s(line);
  auto num_or_space = [](char c) { return (c >= '0' && c <= '9') || c == ' '; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      s[i] = ' ';
    } else if (s[i] == '.') {
      // A dot that can be part of a number (".5", "1.0", "1.") stays.
      bool before_ok = i == 0 || num_or_space(s[i - 1]);
      bool after_ok = i + 1 == s.size() || num_or_space(s[i + 1]);
      if (!before_ok || !after_ok) s[i] = ' ';
    }
  }
  std::string_view trimmed = TrimSpace(s);
  if (trimmed.empty() && !line.empty()) return " ";  // keeps blank lines of multi-line headers visible
  return UpperCase(trimmed);
}

// memcpy with a null source is undefined even for zero bytes (empty vectors and views).
inline void CopyBytes(void* dst, const void* src, size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

constexpr size_t kSlack = 32;  // bytes a line may over-write past its end (see PutSpaces)
constexpr char kSpaces[kSlack] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Short runs of spaces are one fixed-size store; the caller reserves kSlack spare bytes.
inline char* PutSpaces(char* p, size_t n) {
  if (n <= kSlack) {
    std::memcpy(p, kSpaces, kSlack);
  } else {
    std::memset(p, ' ', n);
  }
  return p + n;
}

inline char* PutText(char* p, std::string_view text) {
  CopyBytes(p, text.data(), text.size());
  return p + text.size();
}

inline char* PutPadded(char* p, std::string_view text, size_t text_width, size_t width, bool on_left) {
  const size_t gap = width > text_width ? width - text_width : 0;
  if (on_left) return PutText(PutSpaces(p, gap), text);
  return PutSpaces(PutText(p, text), gap);
}

// Collects output in a fixed buffer and hands it on in chunks, so a large table needs
// neither one huge string nor a write per line.
class ChunkWriter {
 public:
  ChunkWriter(std::string* to_string, std::ostream* to_stream)
      : to_string_(to_string), to_stream_(to_stream), size_(Table::kChunk), buf_(new char[size_]), p_(buf_.get()) {}
  ~ChunkWriter() { Flush(); }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Room for at least n bytes at the returned position.
  char* Reserve(size_t n) {
    if (static_cast<size_t>(buf_.get() + size_ - p_) < n) {
      Flush();
      if (size_ < n) {
        size_ = n;
        buf_.reset(new char[size_]);
        p_ = buf_.get();
      }
    }
    return p_;
  }
  void Commit(char* end) { p_ = end; }

 private:
  void Flush() {
    const size_t n = static_cast<size_t>(p_ - buf_.get());
    if (n == 0) return;
    if (to_string_) to_string_->append(buf_.get(), n);
    if (to_stream_) to_stream_->write(buf_.get(), static_cast<std::streamsize>(n));
    p_ = buf_.get();
  }

  std::string* to_string_;
  std::ostream* to_stream_;
  size_t size_;
  std::unique_ptr<char[]> buf_;
  char* p_;
};

}  // namespace

// Bump allocator for row blocks: memory is taken in 64 KiB blocks (touched only as used,
// never moved), and kept by ClearRows for the next page of a listing.
class Table::Arena {
 public:
  void* Allocate(size_t size) {
    size = (size + 7) & ~size_t{7};
    for (; current_ < blocks_.size(); ++current_, used_ = 0) {
      Block& b = blocks_[current_];
      if (b.size - used_ >= size) {
        void* p = b.data.get() + used_;
        used_ += size;
        return p;
      }
    }
    const size_t block = std::max(kBlock, size);
    blocks_.push_back({std::unique_ptr<std::byte[]>(new std::byte[block]), block});
    current_ = blocks_.size() - 1;
    used_ = size;
    return blocks_.back().data.get();
  }
  void Reset() {
    current_ = 0;
    used_ = 0;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  struct Block {
    std::unique_ptr<std::byte[]> data;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;
  size_t used_ = 0;
};

Table::Table() : arena_(std::make_unique<Arena>()) {}
Table::~Table() = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;

Table& Table::SetColumnSeparator(std::string separator) {
  separator_ = std::move(separator);
  return *this;
}

Table& Table::SetHeaderAlignment(Align align) {
  header_align_ = align;
  return *this;
}

Table& Table::SetAutoWrapText(bool wrap) {
  wrap_ = wrap;
  return *this;
}

Table& Table::SetHeader(std::span<const std::string> titles) {
  std::vector<std::string_view> views(titles.begin(), titles.end());
  SetHeaderTexts(views);
  return *this;
}

Table& Table::SetHeader(std::initializer_list<std::string_view> titles) {
  SetHeaderTexts(std::span<const std::string_view>(titles.begin(), titles.size()));
  return *this;
}

void Table::SetHeaderTexts(std::span<const std::string_view> titles) {
  header_.clear();
  header_height_ = 0;
  std::string arena;
  std::vector<Line> lines;
  for (size_t col = 0; col < titles.size(); ++col) {
    arena.clear();
    lines.clear();
    // Widths count the texts as given, before formatting.
    Grow(column_width_, col, LayOut(titles[col], wrap_, arena, lines));
    std::vector<HeaderLine> cell;
    cell.reserve(lines.size());
    for (const Line& l : lines) {
      std::string text = FormatHeader(std::string_view(arena).substr(l.offset, l.size));
      size_t width = DisplayWidth(text);
      cell.push_back({std::move(text), width});
    }
    header_height_ = std::max(header_height_, cell.size());
    header_.push_back(std::move(cell));
  }
}

size_t Table::LayOut(std::string_view text, bool wrap, std::string& out_text, std::vector<Line>& out_lines) {
  const unsigned seen = Classify(text);
  const bool newline = seen & kNewline, space = seen & kSpace, plain = !(seen & kNotPlain);
  const size_t base = out_text.size();  // offsets count from the row's first cell

  // One line, no wrapping needed: the common case, kept cheap.
  if (!newline) {
    size_t width = plain ? text.size() : DisplayWidth(text);
    if (!wrap || !space || width <= kWrapWidth) {
      out_text.append(text);
      out_lines.push_back(
          {static_cast<uint32_t>(base), static_cast<uint32_t>(text.size()), static_cast<uint32_t>(width)});
      return width;
    }
  }

  if (!wrap) {
    size_t widest = 0;
    size_t start = 0;
    out_text.append(text);
    while (true) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      size_t width = DisplayWidth(line);
      widest = std::max(widest, width);
      out_lines.push_back(
          {static_cast<uint32_t>(base + start), static_cast<uint32_t>(line.size()), static_cast<uint32_t>(width)});
      if (end == text.size()) break;
      start = end + 1;
    }
    return widest;
  }

  // w: the widest original line, at most the wrap width.
  size_t w = 0;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    w = std::max(w, plain ? end - start : DisplayWidth(text.substr(start, end - start)));
    if (end == text.size()) break;
    start = end + 1;
  }
  w = std::min(w, kWrapWidth);

  // One paragraph: lines joined by single spaces, then split at every single space.
  out_text.append(text);
  std::replace(out_text.begin() + static_cast<std::ptrdiff_t>(base), out_text.end(), '\n', ' ');
  std::string_view para = std::string_view(out_text).substr(base);
  static thread_local WrapScratch scratch;
  std::vector<size_t>& word_start = scratch.word_start;
  std::vector<size_t>& word_width = scratch.word_width;
  word_start.clear();
  word_width.clear();
  for (size_t start = 0;;) {
    size_t end = para.find(' ', start);
    if (end == std::string_view::npos) end = para.size();
    size_t width = plain ? end - start : DisplayWidth(para.substr(start, end - start));
    word_start.push_back(start);
    word_width.push_back(width);
    w = std::max(w, width);
    if (end == para.size()) break;
    start = end + 1;
  }
  BreakWords(scratch, w);
  const std::vector<size_t>& next = scratch.next;

  size_t widest = 0;
  const size_t n = word_start.size();
  for (size_t i = 0; i < n; i = next[i]) {
    size_t last = next[i] - 1;
    size_t begin = word_start[i];
    size_t end = last + 1 < n ? word_start[last + 1] - 1 : para.size();
    size_t width = 0;
    for (size_t k = i; k <= last; ++k) width += word_width[k];
    width += last - i;
    widest = std::max(widest, width);
    out_lines.push_back(
        {static_cast<uint32_t>(base + begin), static_cast<uint32_t>(end - begin), static_cast<uint32_t>(width)});
  }
  return widest;
}

template <class Row>
size_t Table::LayOutRow(const Row& row) {
  scratch_cells_.clear();
  scratch_lines_.clear();
  scratch_text_.clear();
  size_t height = 0;
  size_t column = 0;
  for (const auto& item : row) {
    const std::string_view text(item);
    Cell cell{static_cast<uint32_t>(text.size()), 0};
    size_t width;
    size_t lines = 1;
    const unsigned seen = Classify(text);
    if (seen == 0 || (seen == kSpace && (text.size() <= kWrapWidth || !wrap_))) {
      // Printable ASCII that is one word or short enough: one line, as wide as it is long.
      width = text.size();
      scratch_text_.append(text);
    } else {
      const size_t first = scratch_lines_.size();
      width = LayOut(text, wrap_, scratch_text_, scratch_lines_);
      lines = scratch_lines_.size() - first;
      if (lines == 1) scratch_lines_.pop_back();
    }
    cell.meta = lines == 1 ? static_cast<uint32_t>(std::min<size_t>(width, Cell::kValue))
                           : Cell::kMultiLine | static_cast<uint32_t>(lines);
    if (MayBeNumeric(text) && IsNumericCell(TrimSpace(text))) cell.meta |= Cell::kRight;
    scratch_cells_.push_back(cell);
    Grow(column_width_, column, width);
    height = std::max(height, lines);
    ++column;
  }
  return height;
}

template <class Row>
void Table::AppendRow(const Row& row) {
  const size_t height = LayOutRow(row);
  const size_t r = rows_.size() + unkept_;
  if (row_height_.size() <= r) row_height_.resize(r + 1, 0);
  row_height_[r] = std::max<uint32_t>(row_height_[r], static_cast<uint32_t>(height));

  const size_t cells_bytes = scratch_cells_.size() * sizeof(Cell);
  const size_t lines_bytes = scratch_lines_.size() * sizeof(Line);
  const size_t bytes = sizeof(RowHeader) + cells_bytes + lines_bytes + scratch_text_.size();
  if (row_budget_ != 0 && (unkept_ > 0 || kept_bytes_ + bytes > row_budget_)) {
    ++unkept_;
    return;
  }
  kept_bytes_ += bytes;
  auto* block = static_cast<std::byte*>(arena_->Allocate(bytes));
  const RowHeader header{static_cast<uint32_t>(scratch_cells_.size()), static_cast<uint32_t>(scratch_lines_.size()),
                         static_cast<uint32_t>(scratch_text_.size()), 0};
  std::memcpy(block, &header, sizeof header);
  CopyBytes(block + sizeof header, scratch_cells_.data(), cells_bytes);
  CopyBytes(block + sizeof header + cells_bytes, scratch_lines_.data(), lines_bytes);
  CopyBytes(block + sizeof header + cells_bytes + lines_bytes, scratch_text_.data(), scratch_text_.size());
  rows_.push_back(reinterpret_cast<const RowHeader*>(block));
}

void Table::Append(std::span<const std::string> row) { AppendRow(row); }
void Table::Append(std::span<const std::string_view> row) { AppendRow(row); }
void Table::Append(std::initializer_list<std::string_view> row) { AppendRow(row); }

void Table::ClearRows() {
  FlushMore();
  rows_.clear();
  arena_->Reset();
  kept_bytes_ = 0;
  unkept_ = 0;
  more_ = 0;
}

Table& Table::SetRowBudget(size_t bytes) {
  row_budget_ = bytes;
  return *this;
}

namespace {

// Output lines appended to a string, for rows printed one at a time.
class StringWriter {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  char* Reserve(size_t n) {
    start_ = out_.size();
    out_.resize(start_ + n);
    return out_.data() + start_;
  }
  void Commit(char* end) { out_.resize(static_cast<size_t>(end - out_.data())); }

 private:
  std::string& out_;
  size_t start_ = 0;
};

}  // namespace

template <class Row>
void Table::RenderMoreRow(const Row& row) {
  const size_t height = LayOutRow(row);
  const size_t r = rows_.size() + more_;
  ++more_;
  StringWriter writer(more_out_);
  PutRow(writer, Frame(), scratch_cells_.data(), static_cast<uint32_t>(scratch_cells_.size()), scratch_lines_.data(),
         scratch_text_.data(), scratch_text_.size(), r < row_height_.size() ? row_height_[r] : height);
  if (more_out_.size() >= kChunk) FlushMore();
}

void Table::RenderMore(std::span<const std::string> row) { RenderMoreRow(row); }
void Table::RenderMore(std::span<const std::string_view> row) { RenderMoreRow(row); }

void Table::FlushMore() {
  if (more_out_.empty()) return;
  tess::Out().write(more_out_.data(), static_cast<std::streamsize>(more_out_.size()));
  more_out_.clear();
}

size_t Table::Frame() const {
  // Upper bound of a line's bytes, not counting the cells' text: the leading space and
  // trailing " \n", per column its padding and separator, and the slack of PutSpaces.
  size_t frame = 3 + kSlack;
  for (size_t w : column_width_) frame += w + 2 + separator_.size();
  return frame;
}

template <class W>
void Table::PutRow(W& writer, size_t frame, const Cell* cells, uint32_t num_cells, const Line* lines, const char* text,
                   size_t text_size, size_t height) const {
  const std::string_view sep(separator_);
  for (size_t x = 0; x < height; ++x) {
    char* p = writer.Reserve(frame + text_size);
    *p++ = ' ';
    size_t offset = 0, line_index = 0;
    for (uint32_t c = 0; c < num_cells; ++c) {
      const Cell cell = cells[c];
      const size_t col = column_width_[c];
      const bool right = cell.meta & Cell::kRight;
      const uint32_t value = cell.meta & Cell::kValue;
      *p++ = ' ';
      if (!(cell.meta & Cell::kMultiLine)) {
        p = x == 0 ? PutPadded(p, {text + offset, cell.size}, value, col, right) : PutSpaces(p, col);
      } else {
        if (x < value) {
          const Line& line = lines[line_index + x];
          p = PutPadded(p, {text + line.offset, line.size}, line.width, col, right);
        } else {
          p = PutSpaces(p, col);
        }
        line_index += value;
      }
      offset += cell.size;
      *p++ = ' ';
      if (c + 1 < num_cells) p = PutText(p, sep);
    }
    *p++ = ' ';
    *p++ = '\n';
    writer.Commit(p);
  }
}

void Table::RenderTo(std::string& out) const { RenderInto(&out, nullptr); }

void Table::Render(std::ostream& out) const { RenderInto(nullptr, &out); }

void Table::Render() const { Render(tess::Out()); }

void Table::RenderInto(std::string* to_string, std::ostream* to_stream) const {
  const size_t rows = rows_.size();
  if (header_.empty() && rows == 0) return;
  const size_t columns = column_width_.size();
  const std::string_view sep(separator_);
  const size_t frame = Frame();
  ChunkWriter writer(to_string, to_stream);

  for (size_t x = 0; x < header_height_; ++x) {
    size_t bytes = frame;
    for (const auto& cell : header_) bytes += x < cell.size() ? cell[x].text.size() : 0;
    char* p = writer.Reserve(bytes);
    *p++ = ' ';
    for (size_t y = 0; y < columns; ++y) {
      *p++ = ' ';
      std::string_view text;
      size_t width = 0;
      if (y < header_.size() && x < header_[y].size()) {
        text = header_[y][x].text;
        width = header_[y][x].width;
      }
      const size_t col = column_width_[y];
      if (header_align_ == Align::Center) {
        const size_t gap = col > width ? col - width : 0;
        p = PutSpaces(PutText(PutSpaces(p, gap / 2), text), gap - gap / 2);
      } else {
        p = PutPadded(p, text, width, col, header_align_ == Align::Right);
      }
      *p++ = ' ';
      if (y + 1 < columns) p = PutText(p, sep);
    }
    *p++ = ' ';
    *p++ = '\n';
    writer.Commit(p);
  }

  for (size_t r = 0; r < rows; ++r) {
    const RowHeader& row = *rows_[r];
    const Cell* cells = reinterpret_cast<const Cell*>(&row + 1);
    const Line* lines = reinterpret_cast<const Line*>(cells + row.num_cells);
    const char* text = reinterpret_cast<const char*>(lines + row.num_lines);
    PutRow(writer, frame, cells, row.num_cells, lines, text, row.text_size, row_height_[r]);
  }
}

}  // namespace tess::console

#pragma once
// The one table renderer of the program. No borders and no line under the header; each
// output line is a space, then per column " cell " with the column separator between
// columns, then a space and a line feed.
//
// Cells are laid out when they are added, with the settings in force at that moment, so
// configure the table before setting the header or appending rows.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tess::console {

enum class Align : uint8_t { Center, Left, Right };

class Table {
 public:
  static constexpr size_t kWrapWidth = 30;
  static constexpr size_t kChunk = 32 * 1024;  // output is written in pieces of about this size

  Table();
  ~Table();
  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  Table& SetColumnSeparator(std::string separator);  // default "|"
  Table& SetHeaderAlignment(Align align);            // default centred
  Table& SetAutoWrapText(bool wrap);                 // default on

  // Header texts, printed formatted (upper-cased, "_" as space) over all columns.
  Table& SetHeader(std::span<const std::string> titles);
  Table& SetHeader(std::initializer_list<std::string_view> titles);

  void Append(std::span<const std::string> row);
  void Append(std::span<const std::string_view> row);
  void Append(std::initializer_list<std::string_view> row);

  // Removes the rows only: column widths and per-row-position line counts are kept, so
  // the next block is laid out at least as wide and as tall as the earlier ones.
  void ClearRows();

  size_t NumRows() const { return rows_.size() + unkept_; }

  // A block whose kept rows would pass `bytes` (0: no limit, the default) keeps the rest
  // only as widths and line counts: Render prints the kept rows, then the caller hands every
  // row past them (rows KeptRows() and on) to RenderMore, in the same order and with the
  // same texts. So a block of millions of rows costs a bounded memory and its rows twice.
  Table& SetRowBudget(size_t bytes);
  size_t KeptRows() const { return rows_.size(); }
  void RenderMore(std::span<const std::string> row);  // to tess::Out(); the rest by ClearRows
  void RenderMore(std::span<const std::string_view> row);

  void Render() const;  // to tess::Out()
  void Render(std::ostream& out) const;
  void RenderTo(std::string& out) const;  // appends to out

 private:
  // A row is stored as one block: RowHeader, Cell[num_cells], Line[num_lines], then the
  // cells' text back to back (each cell keeps its byte length; "\n" of wrapped cells
  // become spaces). Most cells are one line and need no Line entry.
  struct RowHeader {
    uint32_t num_cells;
    uint32_t num_lines;
    uint32_t text_size;
    uint32_t unused;
  };
  struct Cell {
    static constexpr uint32_t kRight = 1u << 31;
    static constexpr uint32_t kMultiLine = 1u << 30;
    static constexpr uint32_t kValue = kMultiLine - 1;
    uint32_t size;  // bytes of the cell's text
    uint32_t meta;  // flags; then the display width, or the line count when kMultiLine
  };
  struct Line {
    uint32_t offset;  // into the row's text
    uint32_t size;
    uint32_t width;
  };
  struct HeaderLine {
    std::string text;  // formatted
    size_t width;      // display width of the formatted text
  };
  class Arena;

  void SetHeaderTexts(std::span<const std::string_view> titles);
  template <class Row>
  void RenderMoreRow(const Row& row);
  // Lays a row out into the scratch members and widens the columns; returns its line count.
  template <class Row>
  size_t LayOutRow(const Row& row);
  template <class Row>
  void AppendRow(const Row& row);
  // The output lines of one laid-out row.
  template <class W>
  void PutRow(W& writer, size_t frame, const Cell* cells, uint32_t num_cells, const Line* lines, const char* text,
              size_t text_size, size_t height) const;
  size_t Frame() const;
  void FlushMore();
  // Breaks a cell's text into lines: appends the text (text.size() bytes) to out_text and
  // its lines to out_lines; returns the widest line's display width.
  static size_t LayOut(std::string_view text, bool wrap, std::string& out_text, std::vector<Line>& out_lines);
  void RenderInto(std::string* to_string, std::ostream* to_stream) const;

  std::string separator_ = "|";
  Align header_align_ = Align::Center;
  bool wrap_ = true;

  std::vector<std::vector<HeaderLine>> header_;
  size_t header_height_ = 0;

  std::unique_ptr<Arena> arena_;
  std::vector<const RowHeader*> rows_;
  size_t row_budget_ = 0;
  size_t kept_bytes_ = 0;  // of the block's kept rows
  size_t unkept_ = 0;      // rows of the block past the budget
  size_t more_ = 0;        // of those, printed by RenderMore
  std::string more_out_;   // RenderMore's output not yet written
  std::vector<size_t> column_width_;
  std::vector<uint32_t> row_height_;  // by row position, kept across ClearRows

  // Reused while appending a row.
  std::vector<Cell> scratch_cells_;
  std::vector<Line> scratch_lines_;
  std::string scratch_text_;
};

}  // namespace tess::console

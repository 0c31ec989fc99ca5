/*
 * Keeps a copy of a pane's text as encoded lines and moves it both ways: Load splits the pane's
 * text when the copy is stale, Store joins the lines and sets the pane. loaded_ tells whether the
 * copy is current, and updating_ both holds back Store during an update and keeps the pane's
 * change signal from marking the copy stale.
 */
#include "MemoLines.h"

#include <QPlainTextEdit>

TMemoLines::TMemoLines(QPlainTextEdit* memo, const TCodePage& codePage) : memo_(memo), codePage_(codePage) {
  watch_ = QObject::connect(memo_->document(), &QTextDocument::contentsChanged, [this] {
    if (updating_ == 0) loaded_ = false;
  });
}

// The lambda holds this and has no context object, so Qt would not drop the connection by itself.
TMemoLines::~TMemoLines() { QObject::disconnect(watch_); }

// The pane holds line breaks as "\n"; as a line list they are CR LF.
void TMemoLines::Load() const {
  if (loaded_) return;
  const AnsiText text = codePage_.Encode(memo_->toPlainText());
  lines_.clear();
  std::size_t begin = 0;
  for (std::size_t nl = text.find('\n'); nl != AnsiText::npos; nl = text.find('\n', begin)) {
    lines_.emplace_back(text, begin, nl - begin);
    begin = nl + 1;
  }
  // "a\nb\n" and "a\nb" both give two lines; this flag keeps them apart. An empty pane gives no
  // lines and true.
  endsWithBreak_ = begin == text.size();
  if (!endsWithBreak_) lines_.emplace_back(text, begin);
  loaded_ = true;
}

void TMemoLines::Store() {
  if (updating_ > 0) return;
  AnsiText text;
  std::size_t size = 0;
  for (const AnsiText& line : lines_) size += line.size() + 1;
  text.reserve(size);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i];
    if (i + 1 < lines_.size() || endsWithBreak_) text += '\n';
  }
  // Raised so that setPlainText's own signal does not discard the lines just stored.
  ++updating_;
  memo_->setPlainText(codePage_.Decode(text));
  --updating_;
  loaded_ = true;
}

std::size_t TMemoLines::Count() const {
  Load();
  return lines_.size();
}

AnsiText TMemoLines::Get(std::size_t i) const {
  Load();
  return lines_.at(i);
}

// No Load first, since the old lines are dropped anyway.
void TMemoLines::Clear() {
  lines_.clear();
  endsWithBreak_ = false;
  loaded_ = true;
  Store();
}

void TMemoLines::Add(const AnsiText& line) {
  Load();
  lines_.push_back(line);
  endsWithBreak_ = true;
  Store();
}

void TMemoLines::Insert(std::size_t i, const AnsiText& line) {
  Load();
  if (i >= lines_.size()) {
    Add(line);
    return;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), line);
  Store();
}

void TMemoLines::BeginUpdate() { ++updating_; }

void TMemoLines::EndUpdate() {
  // Updates nest, and only the outermost end writes the pane. An end without a begin does nothing.
  if (updating_ > 0 && --updating_ == 0) Store();
}

void TMemoLines::CancelUpdate() {
  // Drops every nesting level at once.
  updating_ = 0;
  // Read the pane again when asked; what was collected is let go.
  std::vector<AnsiText>().swap(lines_);
  loaded_ = false;
}

AnsiText TMemoLines::Text() const {
  Load();
  AnsiText text;
  for (const AnsiText& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

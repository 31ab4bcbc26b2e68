// An ordered list of texts with at most one selected entry: the point list and the
// candidate order. The window implements it over its list controls; VectorList serves
// tests and headless use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlen {

class TextList {
 public:
  virtual ~TextList() = default;
  virtual int Count() const = 0;
  virtual std::string At(int position) const = 0;
  virtual void Replace(int position, const std::string& text) = 0;
  virtual void Append(const std::string& text) = 0;
  virtual void Remove(int position) = 0;
  // Empties the list; this also clears the selection.
  virtual void Clear() = 0;
  // The selected position, -1 when none.
  virtual int Selected() const = 0;
  // Selects a position (-1 selects none). A list control runs its Click on a change.
  virtual void Select(int position) = 0;
  // Empties the list and appends *texts in order, as Clear and Append would (no entry
  // stays selected). *texts is left holding texts of no meaning whose storage the
  // caller may reuse. A list may do it faster than entry by entry.
  virtual void Exchange(std::vector<std::string>* texts) {
    Clear();
    for (const std::string& text : *texts) Append(text);
  }
  // A number that changes whenever an entry is replaced, added or removed, or the list
  // is emptied, by whatever means; selecting changes nothing. Readers that keep a copy
  // of the entries compare it to see whether the copy is still the list.
  virtual std::uint64_t Revision() const = 0;
};

class VectorList : public TextList {
 public:
  VectorList() = default;
  explicit VectorList(std::vector<std::string> items) : items_(std::move(items)) {}

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string At(int position) const override { return items_.at(position); }
  void Replace(int position, const std::string& text) override {
    items_.at(position) = text;
    ++revision_;
  }
  void Append(const std::string& text) override {
    items_.push_back(text);
    ++revision_;
  }
  void Remove(int position) override;
  // Takes *texts as its entries and hands back its old ones.
  void Exchange(std::vector<std::string>* texts) override;
  void Clear() override {
    items_.clear();
    selected_ = -1;
    ++revision_;
  }
  int Selected() const override { return selected_; }
  void Select(int position) override { selected_ = position; }
  std::uint64_t Revision() const override { return revision_; }

  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
  std::uint64_t revision_ = 0;
};

}  // namespace ravlen

// An ordered list of texts with at most one selected entry: the point list and the
// candidate order. The window implements it over its list controls; VectorList serves
// tests and headless use.
#pragma once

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
};

class VectorList : public TextList {
 public:
  VectorList() = default;
  explicit VectorList(std::vector<std::string> items) : items_(std::move(items)) {}

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string At(int position) const override { return items_.at(position); }
  void Replace(int position, const std::string& text) override { items_.at(position) = text; }
  void Append(const std::string& text) override { items_.push_back(text); }
  void Remove(int position) override;
  void Clear() override {
    items_.clear();
    selected_ = -1;
  }
  int Selected() const override { return selected_; }
  void Select(int position) override { selected_ = position; }

  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
};

}  // namespace ravlen

// Answering the dialogs that a behaviour opens and waits on: a poll that finds the
// next modal dialog of a kind and hands it to the test, as a user would answer it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace ravlen::test {

// The next modal dialog of type D that comes up while `owner` lives is given to
// `answer` (which accepts or rejects it) once.
template <typename D>
void AnswerNextDialog(QObject* owner, std::function<void(D*)> answer) {
  auto* poll = new QTimer(owner);
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    answer(dialog);
  });
  poll->start(10);
}

}  // namespace ravlen::test

#pragma once

#include <deque>
#include <vector>

#include "ModalDialogs.h"

// Answers Haloview's modal dialogs in place of a user while it lives, and
// records every dialog that was asked for. Answers are used in the order they
// were queued, message boxes and file dialogs each from their own queue. A
// message box without a queued answer is answered with its escape button
// (Cancel, else No, else Ok, else the default button); a file dialog without
// one is cancelled.
class ScriptedDialogs : public ModalDialogHandler {
 public:
  ScriptedDialogs() : m_Previous(ModalDialogs::setHandler(this)) {}
  ~ScriptedDialogs() override { ModalDialogs::setHandler(m_Previous); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void answerMessage(QMessageBox::StandardButton button) { m_MessageAnswers.push_back(button); }
  void answerFile(const QString& path, const QString& selectedFilter = QString()) {
    FileDialogAnswer answer;
    if (!path.isEmpty()) answer.files << path;
    answer.selectedFilter = selectedFilter;
    m_FileAnswers.push_back(answer);
  }
  void answerFiles(const QStringList& paths) {
    FileDialogAnswer answer;
    answer.files = paths;
    m_FileAnswers.push_back(answer);
  }

  const std::vector<MessageBoxRequest>& messages() const { return m_Messages; }
  const std::vector<FileDialogRequest>& fileDialogs() const { return m_FileDialogs; }
  void clear() {
    m_Messages.clear();
    m_FileDialogs.clear();
  }

  QMessageBox::StandardButton messageBox(const MessageBoxRequest& request) override {
    m_Messages.push_back(request);
    if (!m_MessageAnswers.empty()) {
      const QMessageBox::StandardButton answer = m_MessageAnswers.front();
      m_MessageAnswers.pop_front();
      return answer;
    }
    for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok}) {
      if (request.buttons.testFlag(b)) return b;
    }
    return request.defaultButton;
  }

  FileDialogAnswer fileDialog(const FileDialogRequest& request) override {
    m_FileDialogs.push_back(request);
    if (m_FileAnswers.empty()) return FileDialogAnswer();
    const FileDialogAnswer answer = m_FileAnswers.front();
    m_FileAnswers.pop_front();
    return answer;
  }

 private:
  ModalDialogHandler* m_Previous;
  std::deque<QMessageBox::StandardButton> m_MessageAnswers;
  std::deque<FileDialogAnswer> m_FileAnswers;
  std::vector<MessageBoxRequest> m_Messages;
  std::vector<FileDialogRequest> m_FileDialogs;
};

#pragma once
// A watch on one open file of the host's local disk (inotify): every write to it, by any process
// of this machine (a share's server writing what another machine sent, too), a cut, and the
// loss of its name (deleted, renamed, replaced by another file) makes the watch's descriptor
// readable, so that a wait on it ends as soon as the change has landed. A file on a share is
// not watched: a change that another machine makes there is not seen by this machine's kernel.

namespace pc {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the file open on descriptor fd, in place of what was watched before: the open file
  // itself, whatever name it has now. False, with nothing watched, when the host cannot watch it.
  bool Watch(int fd);
  void Stop();
  bool Watching() const { return watch_ >= 0; }
  // Readable while changes wait to be taken; -1 while nothing is watched.
  int WaitFd() const { return Watching() ? inotify_ : -1; }
  // Reads what came without waiting; a change noted stays until ClearChange. A watch the kernel
  // ended (the file is gone from the disk) counts as a change and ends the watch.
  void TakeEvents();
  bool ChangeSeen() const { return changeSeen_; }
  void ClearChange() { changeSeen_ = false; }

 private:
  int inotify_ = -1;  // opened at the first watch, kept for the next ones
  int watch_ = -1;
  bool changeSeen_ = false;
};

}  // namespace pc

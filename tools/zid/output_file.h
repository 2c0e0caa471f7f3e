// Where a command's output goes, and the rule that keeps it from hurting
// anything: an output file is written whole or not at all. The bytes go to
// a new file beside the target (".NAME.zid-XXXXXX", in the target's own
// directory, so that the rename stays on one file system); Commit flushes
// it to the disk and renames it over the target, then flushes the
// directory. Until then the old target is untouched, and an output that is
// given up (an error, an exception) removes its temporary file. A target
// that is not a regular file (a pipe, a terminal, /dev/null) is written in
// place, and "-" is standard output.
//
// Before anything is written, OutputConflict refuses an output that is a
// file of the open database (the file itself, its redo log, its rebuild
// copy), compared by identity (device and inode), so that a hard link, a
// symbolic link or "dir/../self.zid" is caught as well as the name itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>

namespace zid::tool {

// "" when writing to output cannot touch the database named databaseFile;
// otherwise the line that says why it is refused ("OUT is the database
// file db.zid itself"). "-" (standard output) is compared through its
// descriptor, so `>> db.zid` is caught too.
std::string OutputConflict(const std::string& databaseFile, const std::string& output);

class OutputFile {
 public:
  // path "-": the given standard output stream. Nothing is created until
  // Open.
  OutputFile(std::string path, std::ostream& standardOutput);
  ~OutputFile();  // an output not committed leaves no file behind
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the target that is not a regular
  // file); "" when done, else why not ("cannot write out.csv: Permission
  // denied").
  std::string Open();
  std::ostream& Stream();
  // Puts the whole output in place: flushed, renamed over the target, the
  // directory flushed. "" when done, else why not (the target then is as
  // it was).
  std::string Commit();

  const std::string& Path() const { return path_; }

 private:
  class Buffer;
  std::string Failure(int error) const;
  void Discard();

  std::string path_;
  std::ostream& standardOutput_;
  std::string target_;     // the file renamed over (a symbolic link followed)
  std::string temporary_;  // "" when written in place
  int fd_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  bool committed_ = false;
};

}  // namespace zid::tool

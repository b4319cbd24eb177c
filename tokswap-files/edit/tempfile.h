// The temporary files that hold new versions until the commit: made in the
// directory of the file they replace, under a fresh name that starts with
// temp_prefix.  Each is named in its file's slot before it is made, so
// that the parent can remove what a worker that died left behind.
#ifndef TOKSWAP_FILES_TEMPFILE_H
#define TOKSWAP_FILES_TEMPFILE_H

#include "edit/file_result.h"
#include "select/walk.h"

extern const char temp_prefix[]; // ".tokswap-files-"

// Whether name is that of a temporary file of a run: temp_prefix and 16
// hexadecimal digits.
bool is_temporary_name(const char *name);

// Creates a new temporary file in dir, named in slot; its descriptor
// (write only), or -1 with errno set.  A name that exists is another
// file's: a new one is tried.
int create_temporary(int dir, FileResult *slot);

// Removes slot's temporary file from dir; 0 (also when it is gone
// already), or the errno of the failure, when it stays named in slot.
int remove_temporary(int dir, FileResult *slot);

// The slot's temporary file was renamed: no longer ours to remove.
void let_go_of_temporary(FileResult *slot);

// Gives the file name in dir a second name, fresh, in slot's backup_name
// (backup_live set); 0, or the errno of the failure (backup_live clear).
int link_to_backup(int dir, const char *name, FileResult *slot);

// The backup has been renamed over the file, or is the temporary file
// now (rename_to_temporary): no longer a name of its own.
void let_go_of_backup(FileResult *slot);

// Removes the slot's backup name, when it has one; 0 or the errno.
int remove_backup(int dir, FileResult *slot);

// file's directory as given, a slash and the slot's temporary name, in
// room of size bytes: for messages.
const char *temporary_path(const TreeFile *file, const FileResult *slot, char *room, size_t size);

// "PATH/.tokswap-files-...: cannot remove this temporary file: reason".
void report_left_temporary(const TreeFile *file, const FileResult *slot, int error);

#endif

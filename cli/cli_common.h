// Shared plumbing of the `tessary` command: arguments, passwords, exit codes.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <expected>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::cli {

namespace exit_code {
inline constexpr int OK = 0;
inline constexpr int FAILURE = 1;
inline constexpr int USAGE = 2;
inline constexpr int ENCRYPTED = 3;
inline constexpr int WRONG_PASSWORD = 4;
} // namespace exit_code

struct Args
{
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options; // "--password-file" -> value
};

// Splits the words after the command name; every option takes a value and must be one of `known`.
// Fails (usage error, message printed) on an unknown option or a missing value.
std::expected<Args, int> parse_args(const std::vector<std::string> &words,
                                    std::initializer_list<std::string_view> known);

// The password named by an option holding a file (content less one trailing line feed); "" when the option is
// absent. Fails with exit code 1 and a message when the file cannot be read.
std::expected<std::string, int> password_from_option(const Args &args, std::string_view option);

// Prints the error on stderr and returns its exit code (3, 4 or 1).
int report(const Error &error);

// Readies the heap of a command whose words (after the command's name) name the file it reads first, when that is
// a notebook of 8 MB or more: blocks up to 32 MB (the pieces of its written form, the file of most notebooks) come
// from the heap, where freed ones are used again, instead of mappings of their own, each faulted in page by page
// anew; the heap of each thread that reads it grows in steps of 64 MB, not a few pages at a time, where the
// threads would wait on one another at every step (a 22 MB notebook's resave took 42-49 ms instead of 35); and
// the heap is not shrunk when blocks are freed (the command lives for one notebook). The heap asks for no large
// pages: to make them the system may stop the process while it compacts memory, 5-7 ms at a time on a busy machine,
// more than the page faults of its many small blocks cost (the file's own copy, one block of many megabytes, does ask
// for them: FileBuffer). A setting of the whole process: made by main, before the command.
void prepare_heap(const std::vector<std::string> &words);

// Keeps the document until the process ends, which gives its memory back at once: freeing a big notebook note by
// note costs a tenth of a resave. For a command about to return.
void keep_until_exit(NotebookDocument &&doc);

// Loads IN with --password-file when given; an encrypted IN without it asks on a terminal (no echo), else fails
// with exit code 3. `password` receives the password that opened it ("" for a plain file); `identity`, when
// given, the identity of the file as it was read.
std::expected<NotebookDocument, int> load_notebook_arg(const std::string &in, const Args &args, std::string &password,
                                                       FileIdentity *identity = nullptr);
// The same for a command that keeps nothing of the password (it is wiped before this returns).
std::expected<NotebookDocument, int> load_notebook_arg(const std::string &in, const Args &args);

} // namespace tessary::cli

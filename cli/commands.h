// The commands of `tessary`; each takes the words after its name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace tessary::cli {

using Words = std::vector<std::string>;

// cli/main.cpp
int run_resave(const Words &words);
int run_encrypt(const Words &words);
int run_decrypt(const Words &words);
int run_tree(const Words &words);
// cli/interchange_commands.cpp
int run_import_qsk(const Words &words);
int run_export_qsk(const Words &words);
int run_export_html(const Words &words);
int run_export_md(const Words &words);
int run_import_md(const Words &words);
int run_import_cherrytree(const Words &words);
// cli/output_commands.cpp (run_print_pdf starts tessary-pdf in this process's place)
int run_print_pdf(const Words &words);
int run_search(const Words &words);
// cli/merge_commands.cpp
int run_merge(const Words &words);
int run_resolve_conflicts(const Words &words);
// cli/print_command.cpp, the tessary-pdf program
int print_pdf_command(const Words &words);

} // namespace tessary::cli

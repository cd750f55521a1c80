// The one check every exported PDF of the tests, goldens and benchmarks goes
// through, by programs that did not write it: qpdf's structure check and
// object table, Poppler's renderer, font list and page sizes.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace daxo_app_shared::calendar_export::testing {

struct PdfCheckResult {
  std::vector<std::string> problems;  // empty: the file is sound
  std::vector<std::filesystem::path> page_images;  // one PNG per page (100 dpi)
  std::size_t pages = 0;
};

// Writes `pdf` into `folder` as `name`.pdf and checks it: `qpdf --check`
// without error or warning; every page rendered by `pdftoppm -r 100 -png`
// with exit 0 and nothing on standard error; no font listed by `pdffonts`;
// the page sizes `pdfinfo` gives equal `sizes` (width, height in points,
// one per page, or one for all); `qpdf --show-xref` lists the catalog,
// then the pages' objects, the page tree last; the trailer has no Info or ID.
PdfCheckResult check_export_pdf(const std::string& pdf, const std::filesystem::path& folder, const std::string& name,
                                const std::vector<std::pair<int, int>>& sizes);

// Runs a command; its exit status, standard output and standard error.
struct CommandOutput {
  int status = -1;
  std::string out;
  std::string err;
};
CommandOutput run_command(const std::string& command);

// The packages the checks need, named when a program is missing.
std::string missing_pdf_tools();

}  // namespace daxo_app_shared::calendar_export::testing

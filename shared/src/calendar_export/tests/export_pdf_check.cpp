/*
 * Checks a finished PDF by running command line programs on it and collecting each complaint as
 * text. check_export_pdf writes the bytes to a file, then passes that file to qpdf, pdfinfo,
 * pdffonts and pdftoppm through run_command, which captures exit status, output and errors.
 * Problems are gathered rather than stopping at the first one, except that without a page count
 * the later checks are skipped. missing_pdf_tools uses the same runner to find out whether the
 * programs are installed.
 */
#include "calendar_export/tests/export_pdf_check.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace daxo_app_shared::calendar_export::testing {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

// popen gives access to standard output alone, so standard error is sent to a temporary file and
// read back afterwards. status stays -1 when the temporary file or the pipe cannot be made, or
// when the shell did not exit normally.
CommandOutput run_command(const std::string& command) {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/tovra-check-XXXXXX";
  const int fd = ::mkstemp(pattern);
  CommandOutput out;
  if (fd < 0) return out;
  ::close(fd);
  const std::string err_path = pattern;
  const std::string full = command + " 2>" + shell_quoted(err_path);
  if (FILE* pipe = ::popen(full.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.out.append(buffer, n);
    // Output has been read to its end by now, so the command cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  out.err = read_file(err_path);
  std::remove(err_path.c_str());
  return out;
}

// An empty result means that all the programs were found. "command -v" is built into the shell and
// works here because popen runs its command through sh.
std::string missing_pdf_tools() {
  std::string missing;
  const std::pair<const char*, const char*> tools[] = {
      {"qpdf", "qpdf"}, {"pdftoppm", "poppler-utils"}, {"pdffonts", "poppler-utils"}, {"pdfinfo", "poppler-utils"},
      {"pdfimages", "poppler-utils"}, {"xmllint", "libxml2-utils"}, {"rsvg-convert", "librsvg2-bin"}};
  for (const auto& [program, package] : tools)
    if (run_command(std::string("command -v ") + program).status != 0)
      missing += std::string(program) + " (Debian package " + package + ") ";
  return missing;
}

PdfCheckResult check_export_pdf(const std::string& pdf, const std::filesystem::path& folder, const std::string& name,
                                const std::vector<std::pair<int, int>>& sizes) {
  PdfCheckResult result;
  auto problem = [&](std::string text) { result.problems.push_back(name + ": " + std::move(text)); };
  std::filesystem::create_directories(folder);
  const auto file = folder / (name + ".pdf");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // qpdf opens the file.
  std::ofstream(file, std::ios::binary) << pdf;

  const CommandOutput check = run_command("qpdf --check " + shell_quoted(file));
  if (check.status != 0 || check.out.find("No syntax or stream encoding errors found") == std::string::npos ||
      check.out.find("WARNING") != std::string::npos || !check.err.empty())
    problem("qpdf --check: " + check.out + check.err);

  // pdfinfo prints a size line per page only when given a page range; a last page beyond the end
  // is cut to the page count.
  const CommandOutput info = run_command("pdfinfo -f 1 -l 100000 " + shell_quoted(file));
  const std::regex pages_line(R"(Pages:\s+(\d+))");
  std::smatch m;
  if (info.status != 0 || !std::regex_search(info.out, m, pages_line)) {
    problem("pdfinfo: " + info.err);
    return result;
  }
  result.pages = std::stoul(m[1]);
  const std::regex size_line(R"(Page\s+(\d+) size:\s+([0-9.]+) x ([0-9.]+) pts)");
  std::size_t page = 0;
  for (auto it = std::sregex_iterator(info.out.begin(), info.out.end(), size_line); it != std::sregex_iterator();
       ++it, ++page) {
    // A single entry in sizes holds for all pages. A page beyond a longer list is compared with 0
    // x 0 and so reported.
    const auto& want = sizes.size() == 1 ? sizes[0] : page < sizes.size() ? sizes[page] : std::pair{0, 0};
    if (std::stod((*it)[2]) != want.first || std::stod((*it)[3]) != want.second)
      problem("page " + std::to_string(page + 1) + " is " + (*it)[2].str() + " x " + (*it)[3].str());
  }
  // Guards the loop above, which would find nothing wrong if no size line matched.
  if (page != result.pages) problem("pdfinfo listed " + std::to_string(page) + " page sizes");

  const CommandOutput fonts = run_command("pdffonts " + shell_quoted(file));
  std::size_t font_lines = 0;
  for (char c : fonts.out) font_lines += c == '\n';
  // pdffonts prints two heading lines even when there are no fonts, so exactly two lines means
  // none.
  if (fonts.status != 0 || font_lines != 2) problem("pdffonts lists fonts: " + fonts.out + fonts.err);

  const CommandOutput xref = run_command("qpdf --show-xref " + shell_quoted(file));
  // "N/0: uncompressed; offset = …" per object, in number order.
  const std::regex entry(R"((\d+)/0: uncompressed; offset = (\d+))");
  std::vector<std::pair<std::size_t, std::size_t>> by_offset;  // offset, number
  for (auto it = std::sregex_iterator(xref.out.begin(), xref.out.end(), entry); it != std::sregex_iterator(); ++it)
    by_offset.push_back({std::stoul((*it)[2]), std::stoul((*it)[1])});
  // Pairs sort by offset first, giving the order in the file. Objects 1, 2 and 3 at offsets 15,
  // 900 and 70 come out as 1, 3, 2, which passes the test for first and last (though five objects
  // are needed).
  std::sort(by_offset.begin(), by_offset.end());
  if (xref.status != 0 || by_offset.size() < 5 || by_offset.front().second != 1 || by_offset.back().second != 2)
    problem("object order (catalog first, page tree last): " + xref.out.substr(0, 400) + xref.err);

  const CommandOutput trailer = run_command("qpdf --show-object=trailer " + shell_quoted(file));
  if (trailer.status != 0 || trailer.out.find("/Info") != std::string::npos ||
      trailer.out.find("/ID") != std::string::npos || trailer.out.find("/Root 1 0 R") == std::string::npos)
    problem("trailer: " + trailer.out + trailer.err);

  const auto prefix = folder / name;
  const CommandOutput render = run_command("pdftoppm -r 100 -png " + shell_quoted(file) + " " + shell_quoted(prefix));
  if (render.status != 0 || !render.err.empty()) problem("pdftoppm: " + render.err);
  for (std::size_t p = 1; p <= result.pages; ++p) {
    // pdftoppm pads the page number to the width of the page count.
    const std::string digits = std::to_string(result.pages);
    std::string number = std::to_string(p);
    // Of 12 pages, page 3 becomes "03" and its image name ends in "-03.png".
    number.insert(0, digits.size() - number.size(), '0');
    const auto png = folder / (name + "-" + number + ".png");
    if (!std::filesystem::exists(png)) problem("no image of page " + std::to_string(p));
    // Added even when the image is missing, so that entry p - 1 still belongs to page p.
    result.page_images.push_back(png);
  }
  return result;
}

}  // namespace daxo_app_shared::calendar_export::testing

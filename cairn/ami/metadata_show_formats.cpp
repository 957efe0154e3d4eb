// Show formats from metadata: the row layout and header text of a
// `show_commands` row and its `show_fields` rows.

#include <algorithm>

#include "cairn/ami/metadata_build.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "metadata_rows.h"
#include "metadata_tables.h"

namespace cairn {

using metadata::has_text;
using metadata::kTrue;
using metadata::text_of;
using metadata::u32_of;
using namespace metadata_fields;

namespace {

constexpr const char* kTitleSeparator = "\n\r";

void append_directive(std::string& layout, const AmiFormatInfo& e) {
  layout += row_layout::directive;
  layout += char(e.field);
  layout += char(e.width);
  layout += char(e.flags);
}

// Per field a line of its title, blanks up to one beyond the longest title
// and its directive; then one blank line between rows.
void list_layout(const std::vector<AmiFormatInfo>& entries, std::string& layout) {
  size_t longest = 0;
  for (const AmiFormatInfo& e : entries) longest = std::max(longest, e.title.size());
  for (const AmiFormatInfo& e : entries) {
    layout += e.title;
    layout.append(longest - e.title.size() + 1, ' ');
    append_directive(layout, e);
    layout += '\0';
  }
  layout += ' ';
}

// One line of the directives separated by blanks; the title lines gathered
// by their numbers into header lines, each padded to its column's width
// and one blank beyond it, the last column not padded.
void column_layout(const std::vector<AmiFormatInfo>& entries, std::string& layout, std::string& header) {
  std::vector<std::string> lines;
  for (size_t n = 0; n < entries.size(); ++n) {
    const AmiFormatInfo& e = entries[n];
    const bool last = n + 1 == entries.size();
    append_directive(layout, e);
    if (!last) layout += ' ';
    const std::vector<std::string> title = MetaDataApiImpl::titleLines(e.title);
    if (lines.size() < title.size()) lines.resize(title.size());
    for (size_t k = 0; k < title.size(); ++k) {
      lines[k] += title[k];
      if (!last) lines[k].append(title[k].size() < e.width ? e.width - title[k].size() + 1 : 1, ' ');
    }
  }
  for (const std::string& line : lines) header += line + kTitleSeparator;
}

// The field entries of the format `showId`, in their order; false when one
// shows a field beyond `fields`.
bool format_entries(uint32_t showId, unsigned fields, std::vector<AmiFormatInfo>& entries) {
  bool fits = true;
  forEachRowOf(smdb_table__show_fields, showId, [&](const smdb_row& r) {
    const uint32_t props = u32_of(r, kDisplayProps);
    AmiFormatInfo e{has_text(r, kTitle) ? text_of(r, kTitle) : std::string(), uint8_t(u32_of(r, kFieldNum)),
                    uint8_t(props >> 24), uint8_t(props >> 16)};
    if (e.field >= fields) {
      metadataDebug("MetaDataApiImpl: show format %u shows field %u of %u.\n", showId, unsigned(e.field), fields);
      fits = false;
    }
    entries.push_back(std::move(e));
    return fits;
  });
  return fits;
}

}  // namespace

std::vector<std::string> MetaDataApiImpl::titleLines(const std::string& title) {
  std::vector<std::string> lines;
  size_t from = 0;
  do {
    const size_t cut = title.find(kTitleSeparator, from);
    lines.push_back(title.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
    from = cut == std::string::npos ? title.size() : cut + 2;
  } while (from < title.size());
  return lines;
}

void MetaDataApiImpl::buildAmiFormat(const std::vector<AmiFormatInfo>& entries, bool down, std::string& layout,
                                     std::string& header) {
  layout.clear();
  header.clear();
  if (down)
    list_layout(entries, layout);
  else
    column_layout(entries, layout, header);
  layout.append(2, '\0');
}

const amicmd_format_properties* MetaDataApiImpl::buildAmiFormatProps(const smdb_row& r, const smdb_table& table) {
  std::vector<AmiFormatInfo> entries;
  if (!format_entries(u32_of(r, kShowId), table.nFields() + table.nDeprecatedFields(), entries)) return nullptr;
  const bool down = r.haveField(kShowDown) && metadata::i32_of(r, kShowDown) == kTrue;
  std::string layout, header;
  buildAmiFormat(entries, down, layout, header);
  metadata_store& kept = metadata_store::me();
  return kept.make<amicmd_format_properties>(kept.keep(has_text(r, kShowArg) ? text_of(r, kShowArg) : ""),
                                             down ? nullptr : kept.keep(header), kept.keepBytes(std::move(layout)),
                                             nullptr, nullptr);
}

}  // namespace cairn

/*
 * Builds one styled text from consecutive blocks: each is styled by its own PassageStyle, and for
 * every block but the last the gap to its successor goes into its last paragraph before a joining
 * line feed is appended.
 */
#include "Quorl/Passage/MarkdownParagraphs.hpp"

#include "Quorl/Passage/MarkdownSections.hpp"
#include "Quorl/Workspace/Preferences.hpp"

namespace quorl {

StyledPassage MarkdownParagraphs::text(std::span<const MarkdownDocument::Block> blocks,
                                       double scale, const PassageEnvironment& environment) {
  StyledPassage whole;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const MarkdownDocument::Block& block = blocks[k];
    const PassageStyle style(block, scale, environment);
    const ParagraphStyle P{.lineSpacing = style.lineSpacing,
                           .firstLineHeadIndent = style.indent,
                           .headIndent = style.indent + style.hang};
    StyledPassage text = style.attributedText(block.value(), P, environment);
    if (k + 1 < blocks.size()) {
      const std::u16string& characters = text.text();
      const std::size_t feed = characters.rfind(u'\n');
      // The last paragraph starts after the final line feed, or at 0 without one. If the text is
      // empty or ends in a line feed, no character is left to read a style from, and P stands in.
      const std::size_t last = feed == std::u16string::npos ? 0 : feed + 1;
      // A paragraph that sets its own style (a hanging marker, a lead-in) keeps it.
      ParagraphStyle Q = last < characters.size() ? text.attributesAt(last).paragraph : P;
      Q.paragraphSpacing =
          scale * blockSpacing(block, blocks[k + 1], environment.preferences.columns) -
          P.lineSpacing;
      text.update(last, text.length(),
                  [&](PassageAttributes& attributes) { attributes.paragraph = Q; });
      // The line feed ends that paragraph, so it carries the same Q.
      PassageAttributes joint;
      joint.font = style.font;
      joint.paragraph = Q;
      joint.passageBreak = SharedText("\n\n");
      text.append(u"\n", joint);
    }
    whole.append(text);
  }
  return whole;
}

} // namespace quorl

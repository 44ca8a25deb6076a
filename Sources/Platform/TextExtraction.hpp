#pragma once
// The searchable text of an attachment file: the text a PDF embeds, printed
// text recognised in PDF pages without text and in images.

#include <string>

#include "Platform/TextRecognition.hpp"
#include "Platform/Types.hpp"
#include "Platform/UniformType.hpp"

namespace yelk::platform {

/// The size every PDF page without embedded text is drawn at for recognition.
constexpr int kRenderedPageWidth = 1800;
constexpr int kRenderedPageHeight = 2400;
/// The longest side of the thumbnail an image is reduced to for recognition.
constexpr int kRecognitionThumbnailSize = 3000;

/// The searchable text of the file `bytes` of type `type`, for the search index.
/// - A PDF that opens: for each page in order, its embedded text as it stands
///   when it has more than white space and line breaks, else the text
///   recognised in the page drawn at 1,800 x 2,400 pixels (a page that cannot
///   be drawn gives nothing); the pieces joined with line feeds. A PDF that
///   does not open (damaged, locked) is treated like any other file.
/// - An image that decodes: the text recognised in its thumbnail.
/// - Anything else, undecodable images included: empty text.
/// A failure of `recognizer` fails the whole extraction. Sealed attachment
/// files are never passed here: their text is empty, and the attachment
/// service answers so without reading them.
std::string extractText(const Data& bytes, const UniformType& type, TextRecognizer& recognizer);

}  // namespace yelk::platform

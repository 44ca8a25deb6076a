#pragma once
// Recognising printed text in images. The engine sees only the TextRecognizer
// interface, so tests can put a stand-in in its place; TesseractRecognizer
// is the real one.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/ImageDecoding.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace yelk::platform {

/// A recognition that could not run (no language data, an engine failure).
class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Recognises the text of an image.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    /// The text recognised in `image`: one line of text per line found, in
    /// reading order, joined with line feeds; empty when it holds no text.
    /// Throws TextRecognitionError when recognition cannot run. Safe to call
    /// from several threads at once.
    virtual std::string recognize(const Bitmap& image) = 0;
};

/// Recognition with Tesseract and its English data ("eng"), dictionary
/// correction on, automatic page layout. Engines are loaded on first use and
/// kept for reuse, one for each call running at the same time. Each call runs
/// on the calling thread alone, unless the process was started with its own
/// OMP_THREAD_LIMIT.
class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer();
    ~TesseractRecognizer() override;
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    /// See TextRecognizer::recognize.
    std::string recognize(const Bitmap& image) override;

private:
    std::unique_ptr<tesseract::TessBaseAPI> takeEngine();
    void returnEngine(std::unique_ptr<tesseract::TessBaseAPI> engine);

    std::mutex mutex_;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
};

}  // namespace yelk::platform

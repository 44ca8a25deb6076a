#include "Platform/TextRecognition.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <cstdlib>

#include "Platform/Text.hpp"

namespace yelk::platform {

namespace {

constexpr const char* language = "eng";

// Whether whoever started the process chose Tesseract's thread limit.
bool threadLimitGiven = false;

// Tesseract's own threads only slow down several recognitions running side
// by side, so it runs on one thread unless the process was started with
// another limit. Its messages go nowhere: failures reach the caller as
// exceptions.
void prepareProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        threadLimitGiven = std::getenv("OMP_THREAD_LIMIT") != nullptr;
        if (!threadLimitGiven) setenv("OMP_THREAD_LIMIT", "1", 0);
        tesseract::TessBaseAPI settings;
        settings.SetVariable("debug_file", "/dev/null");
    });
}

// The OpenMP runtime under Tesseract reads OMP_THREAD_LIMIT only when it is
// loaded, before main runs, so the variable set above reaches only child
// processes. The same limit is put on the calling thread directly: with no
// active parallel levels, every parallel region runs on this thread alone.
// Without an OpenMP runtime in the process there is nothing to limit.
void limitThreadsOfThisThread() {
    if (threadLimitGiven) return;
    using Setter = void (*)(int);
    static const auto setMaxActiveLevels = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

}  // namespace

TesseractRecognizer::TesseractRecognizer() = default;

TesseractRecognizer::~TesseractRecognizer() = default;

std::unique_ptr<tesseract::TessBaseAPI> TesseractRecognizer::takeEngine() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto engine = std::move(idle_.back());
            idle_.pop_back();
            return engine;
        }
    }
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(nullptr, language, tesseract::OEM_DEFAULT) != 0) {
        throw TextRecognitionError("Text recognition is unavailable: the English language data could not be loaded.");
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

void TesseractRecognizer::returnEngine(std::unique_ptr<tesseract::TessBaseAPI> engine) {
    engine->Clear();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
}

std::string TesseractRecognizer::recognize(const Bitmap& image) {
    if (image.width < 0 || image.height < 0 ||
        image.pixels.size() != image.bytesPerRow() * static_cast<std::size_t>(image.height)) {
        throw std::invalid_argument("The bitmap's pixels do not match its size.");
    }
    // Too small to hold a letter; Tesseract refuses such images.
    if (image.width < 3 || image.height < 3) return "";

    prepareProcess();
    limitThreadsOfThisThread();
    auto engine = takeEngine();
    engine->SetImage(image.pixels.data(), image.width, image.height, 4, static_cast<int>(image.bytesPerRow()));
    if (engine->Recognize(nullptr) != 0) throw TextRecognitionError("Text recognition failed on this image.");

    std::string text;
    std::unique_ptr<tesseract::ResultIterator> lines(engine->GetIterator());
    if (lines) {
        do {
            std::unique_ptr<char, TextDeleter> line(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!line) continue;
            auto trimmed = text::trimmingWhiteSpaceAndLineBreaks(line.get());
            if (trimmed.empty()) continue;
            if (!text.empty()) text += '\n';
            text += trimmed;
        } while (lines->Next(tesseract::RIL_TEXTLINE));
    }
    lines.reset();
    returnEngine(std::move(engine));
    return text;
}

}  // namespace yelk::platform

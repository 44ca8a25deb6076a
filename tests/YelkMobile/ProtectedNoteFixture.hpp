#pragma once
// A library fixture with protected notes made quickly (at the lowest round
// count) and their keys and texts read back.

#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk::uitest {

class ProtectedNoteFixture : public LibraryFixture {
protected:
    static constexpr const char* password = "correct horse";
    static constexpr const char* lockedMessage = "Unlock this note before continuing.";

    /// Protects the stored `note` with `password` and returns it as stored.
    Note protect(MobileLibrary& library, const Note& note) {
        EncryptionService(keyStore_, EncryptionService::minimumRounds).protect(note, password, *library.repository());
        return *library.repository()->note(note.id);
    }
    /// The note key of a protected note, from its password.
    SymmetricKey keyOf(const Note& note) { return EncryptionService(keyStore_).unlock(*note.encryption, password).key; }
    /// The stored text of the note `id`, opened when it is protected.
    std::string storedText(MobileLibrary& library, const Uuid& id) {
        const auto note = library.repository()->note(id);
        return note->isProtected() ? EncryptionService(keyStore_).markdown(*note->encryption, keyOf(*note))
                                   : note->markdown;
    }
};

}  // namespace yelk::uitest

import QtQuick

// A screen that cannot load: it names a type that does not exist.
Item {
    NoSuchType {}
}

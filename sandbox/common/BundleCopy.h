#pragma once
// Copies of the app bundle pointed at sandbox services: the repository's
// bundle holds placeholder hosts, while sandbox servers listen on ports chosen
// at run time. A test or the demo writes a copy with the real addresses and
// makes it the main bundle (platform::Bundle::setMainResourcePath or
// $NVXMID_BUNDLE). Main thread or any thread; touches only the given folders.
#include <QString>
#include <QVariantMap>

namespace sandbox {

// Copies every file of the bundle folder `source` (sub-folders included) into
// `destination`, then sets `values` in the named property list of the copy
// ("Info.plist", "Okta.plist", ...; keys not named keep their values). False
// when something cannot be read or written.
bool writeBundleCopy(const QString& source, const QString& destination,
                     const QVariantMap& values = {}, const QString& propertyList = QStringLiteral("Info.plist"));

// Sets `values` in the property list at `path` (a dictionary; created when
// missing), keeping its other keys. False on failure.
bool updatePropertyList(const QString& path, const QVariantMap& values);

} // namespace sandbox

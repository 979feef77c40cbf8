// The application's fixed folders: its home folder and the folder of import maps inside it.
#pragma once

#include <string>

namespace orvex {

// The application's home folder, ending in "/": $ORVEX_HOME when set, else $XDG_DATA_HOME/orvex/,
// else ~/.local/share/orvex/. A desktop user needs no root for any of them.
std::string OrvexHomeFolder();

// "<home folder>/Import Maps/": where the wizard lists and the map editor saves the ".ifm" files.
std::string ImportMapsFolder();

// The full file name of a map by its name: the maps folder, the name and ".ifm".
std::string ImportMapFileName(const std::string& mapName);

}  // namespace orvex

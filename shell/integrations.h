// The "VEK Backup" menu in the Linux file managers, written from the menu
// model of TContextMenu: each file manager's own kind of menu entry runs
// "vekshell --command N -- <the chosen files>".
//   Dolphin        kio/servicemenus/vek-backup.desktop (executable,
//                  X-KDE-Submenu=VEK Backup)
//   GNOME Files    nautilus-python/extensions/vek_backup.py (a submenu) when
//                  python3-nautilus is installed; else, per user, scripts in
//                  nautilus/scripts/VEK Backup/
//   Nemo           nemo/actions/vek-backup-N.nemo_action
//   Caja, PCManFM  file-manager/actions/vek-backup.desktop (Type=Menu) and
//                  vek-backup-N.desktop (Type=Action); per user, the
//                  submenu's place in Caja's order of top-level entries
//                  (caja-actions/caja-actions.conf)
//   Thunar         the user's Thunar/uca.xml (--user only: the system's file is
//                  Thunar's own): the four actions in the submenu, merged in,
//                  the user's own actions (or while there are none, the
//                  system's) kept
// and the icons (hicolor, scalable): vek-backup (the bird of the submenu) and
// vek-backup-now, vek-backup-new, vek-backup-add, vek-backup-restore. A
// user's registration leaves out the entries the machine's already has.
// Where a file manager has no submenus of its own (Nemo before 5.8) the
// entries' names carry the submenu's: "VEK Backup: Backup Now!".
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace vek::shell {

enum class Scope { kSystem, kUser };

struct IntegrationPlaces {
  std::string data;    // /usr/share, or $XDG_DATA_HOME (~/.local/share)
  std::string config;  // /etc/xdg, or $XDG_CONFIG_HOME (~/.config)
  // The system's Thunar/uca.xml files ($XDG_CONFIG_DIRS), in order: a
  // user's new uca.xml starts from the first there is.
  std::vector<std::string> thunar_defaults;
  // For a user: the system's data folder (/usr/share). Nemo and GNOME
  // Files show an entry once for each folder that holds it, so a user's
  // registration leaves out (and takes away) an entry the system's has
  // word for word.
  std::string system_data;
};
// The folders of a scope, below `dest` when given (a staging root, as
// DESTDIR is for an installation).
IntegrationPlaces PlacesOf(Scope scope, const std::string& dest);

// Whether a registration has written its entries into these folders (its
// submenu icon is there).
bool IntegrationsRegistered(const IntegrationPlaces& places);

// Whether nautilus-python can load extensions on this machine.
bool NautilusPythonInstalled();

// Writes (or removes) every file manager's entries and the icons.
// `program`: the host path of vekshell.
Status RegisterIntegrations(const IntegrationPlaces& places, Scope scope, const std::string& program,
                            bool nautilus_python);
Status UnregisterIntegrations(const IntegrationPlaces& places);

// The Exec text that runs command `offset` on the chosen files: the
// program (quoted the way desktop entries quote) and the arguments, ending
// in `files_code` ("%F").
std::string ExecLine(const std::string& program, unsigned offset, const std::string& files_code);

// Caja's settings (caja-actions.conf) with its order of top-level entries
// holding the submenu "vek-backup" (kept where it stands, else added last)
// and none of the commands. Caja takes an entry listed there as a
// top-level one even when a submenu lists it too, and it lists entries new
// to it in the order their folder gives them: a command listed before the
// submenu would stay outside for good. With `Submenu::kRemove` the
// submenu's id goes too. Every other group, key and entry stays as it is.
enum class Submenu { kAdd, kRemove };
std::string MergeCajaLevelZero(const std::string& existing, Submenu submenu);

// Thunar's uca.xml with the VEK actions (marked by their unique-id
// "vek-backup-N") replaced by `actions`; every other action stays as it is.
std::string MergeUcaXml(const std::string& existing, const std::string& actions);

}  // namespace vek::shell

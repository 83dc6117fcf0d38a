# Runs in cpack after the program folder is staged: adds the files outside
# /opt/vek. CPACK_TEMPORARY_DIRECTORY is the package's root.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(src "${CPACK_VEK_SOURCE_DIR}")
set(deb "${src}/tools/deb")
set(prefix "/opt/vek")

# put(SOURCE TARGET): a file of the package, mode 0644. (An install command
# would put the staging folder in front of the target a second time.)
function(put source target)
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${target}")
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The command-line programs on PATH.
file(MAKE_DIRECTORY "${root}/usr/bin")
foreach(program vek vekrestore vekdrive vekupgrade vekshell vekcrypt vekconfig VekMonitorService VekFtp)
  if(EXISTS "${root}${prefix}/${program}")
    file(CREATE_LINK "${prefix}/${program}" "${root}/usr/bin/${program}" SYMBOLIC)
  endif()
endforeach()

# The mail exporter of the shadow folder on PATH too.
if(EXISTS "${root}${prefix}/vekshadow")
  file(CREATE_LINK "${prefix}/vekshadow" "${root}/usr/bin/vekshadow" SYMBOLIC)
endif()

# Variable data outside /opt: the folders the programs use below their
# program folder are links to /var/opt/vek and /var/log/vek, which postinst
# makes (and purge removes).
file(CREATE_LINK "/var/opt/vek/sessions" "${root}${prefix}/sessions" SYMBOLIC)
file(CREATE_LINK "/var/opt/vek/Messages" "${root}${prefix}/Messages" SYMBOLIC)
file(CREATE_LINK "/var/opt/vek/Remote" "${root}${prefix}/Remote" SYMBOLIC)
file(CREATE_LINK "/var/log/vek" "${root}${prefix}/Logs" SYMBOLIC)

# The service, the PAM file, the menu and autostart entries, the icons.
put("${deb}/vekmonitorservice.service" "${root}/lib/systemd/system/vekmonitorservice.service")
put("${deb}/pam-vek" "${root}/etc/pam.d/vek")
put("${deb}/vekconfig.desktop" "${root}/usr/share/applications/vekconfig.desktop")
put("${root}${prefix}/autostart/vekmonitorservice.desktop" "${root}/etc/xdg/autostart/vekmonitorservice.desktop")
put("${src}/service/gui/pictures/BIRD.png" "${root}/usr/share/icons/hicolor/64x64/apps/vek.png")
put("${src}/service/gui/pictures/MONITORPLAY.png" "${root}/usr/share/icons/hicolor/32x32/apps/vekmonitor.png")

# Documentation: copyright, the Debian changelog and the man pages, made from
# their POD sources here.
set(doc "${root}/usr/share/doc/vek")
put("${deb}/copyright" "${doc}/copyright")
put("${deb}/lintian-overrides" "${root}/usr/share/lintian/overrides/vek")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/changelog.Debian"
     "vek (${CPACK_PACKAGE_VERSION}-1) unstable; urgency=medium\n\n"
     "  * Packaged from the project's own build.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
execute_process(COMMAND gzip -9nf "${CPACK_TOPLEVEL_DIRECTORY}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
put("${CPACK_TOPLEVEL_DIRECTORY}/changelog.Debian.gz" "${doc}/changelog.Debian.gz")
file(GLOB pages "${src}/docs/man/*.pod")
foreach(pod ${pages})
  get_filename_component(name "${pod}" NAME_WLE)  # vek.8
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section "${name}")
  string(REGEX REPLACE "\\.[0-9]$" "" program "${name}")
  set(out "${root}/usr/share/man/man${section}/${name}")
  file(MAKE_DIRECTORY "${root}/usr/share/man/man${section}")
  execute_process(COMMAND pod2man --utf8 --section=${section} --center=VEK --release=${CPACK_PACKAGE_VERSION}
                          --name=${program} "${pod}" "${out}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND gzip -9nf "${out}" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${out}.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# Run by cmake --install (and so by cpack): writes the manual page for the prefix it installs
# into, so that the paths it names are the installed ones, and installs it and the changelog
# compressed with gzip -9n (no name, no time stamp), as Debian wants them.
# Set by the install rule: vostrel_source_dir, vostrel_work_dir, vostrel_version,
# vostrel_man_dir and vostrel_doc_dir (the last two as GNUInstallDirs gives them).
foreach(dir vostrel_man_dir vostrel_doc_dir)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_full "${${dir}}")
  else()
    set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
# One work directory per destination, so that installs into different places at the same time
# (the tests do) never share a file; it is removed once the files are installed.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${vostrel_work_dir}/${destination}")

function(vostrel_install_gzipped source destination_dir)
  get_filename_component(name "${source}" NAME)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${work}/${name}.gz"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip of ${source} failed: ${result}")
  endif()
  file(INSTALL DESTINATION "${destination_dir}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${work}/${name}.gz")
endfunction()

set(VOSTREL_VERSION "${vostrel_version}")
set(VOSTREL_EXAMPLES_DIR "${vostrel_doc_dir_full}/examples")
configure_file("${vostrel_source_dir}/docs/vostrel.1.in" "${work}/vostrel.1" @ONLY)
vostrel_install_gzipped("${work}/vostrel.1" "${vostrel_man_dir_full}/man1")
vostrel_install_gzipped("${vostrel_source_dir}/docs/changelog" "${vostrel_doc_dir_full}")
file(REMOVE_RECURSE "${work}")

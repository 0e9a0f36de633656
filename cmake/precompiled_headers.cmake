# Precompiled headers: the standard library, Qt and the test framework are parsed once per kind of
# target instead of once per source file.
#
# z7_precompile_headers() runs after every target is defined and gives each compiled target of the
# project one of four header sets by what it links, so a new source file or a new test program needs
# nothing here. One target of each kind makes the precompiled header and the others of that kind
# reuse it (their compile flags are the same; their own definitions such as Z7_FIXTURES_DIR do not
# appear in the headers):
#   core     z7core    the standard library and QtCore (z7sim, z7cfg, z7-meter-sim, benchmarks)
#   gui      z7gui     core, QtGui and QtWidgets (z7gui only: it has definitions of its own, which
#                      a precompiled header must find again, and z7configurator is one file)
#   test     z7testmain  core, GoogleTest and QtTest (test programs without widgets of their own)
#   guitest  the first test program linking z7gui  test and gui (the other widget test programs)
# A target reusing a header must define every macro its maker defined. -Winvalid-pch reports a
# precompiled header the compiler could not use.
#
# Z7_PCH=OFF builds without them (every source must then still include what it uses).

option(Z7_PCH "Precompile the standard library, Qt and GoogleTest headers" ON)

set(Z7_PCH_CORE
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <functional> <limits> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QLocale> <QObject> <QPointer>
  <QRegularExpression> <QSocketNotifier> <QString> <QStringList> <QTextStream> <QTimer> <QVariant>)
set(Z7_PCH_GUI
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QFileDialog> <QGroupBox>
  <QHBoxLayout> <QHeaderView> <QKeyEvent> <QLabel> <QLineEdit> <QMainWindow> <QMenu> <QMessageBox>
  <QPainter> <QPushButton> <QSpinBox> <QTabWidget> <QTableView> <QTreeWidget> <QVBoxLayout>
  <QWidget>)
set(Z7_PCH_TEST
  <gtest/gtest.h> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)

# Every target defined in `dir` and the folders below it.
function(z7_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    z7_collect_targets("${sub}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(z7_precompile_headers)
  if(NOT Z7_PCH)
    return()
  endif()
  z7_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(owner_core z7core)
  set(owner_gui z7gui)
  set(owner_test z7testmain)
  set(owner_guitest "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    if(t STREQUAL "z7testmain" OR "z7testmain" IN_LIST links)
      set(kind test)
    else()
      set(kind core)
    endif()
    if(t STREQUAL "z7gui" OR "z7gui" IN_LIST links)
      if(kind STREQUAL "test")
        set(kind guitest)
      else()
        set(kind gui)
      endif()
    endif()
    if(kind STREQUAL "guitest" AND NOT owner_guitest)
      set(owner_guitest ${t})
    endif()
    set(headers ${Z7_PCH_CORE})
    if(kind MATCHES "gui")
      list(APPEND headers ${Z7_PCH_GUI})
    endif()
    if(kind MATCHES "test")
      list(APPEND headers ${Z7_PCH_TEST})
    endif()
    if(kind STREQUAL "gui" AND NOT t STREQUAL "z7gui")
      continue()
    endif()
    target_compile_options(${t} PRIVATE -Winvalid-pch)
    if(t STREQUAL "${owner_${kind}}")
      target_precompile_headers(${t} PRIVATE ${headers})
    else()
      target_precompile_headers(${t} REUSE_FROM ${owner_${kind}})
    endif()
  endforeach()
endfunction()

# The layers of src/, lowest first, shared by the build and the include check.
# A layer may include and link its own layer and every layer below; nothing above. Each layer
# has a rank of its own, so no two layers can use each other and a cycle cannot build:
# the filter rules' actions (processing) come before the "Send to Database" writer (database),
# which the monitors' database export (monitoring) uses in turn. The logger windows' models
# (windows) serve the filter rules' routing; the program object (runtime) owns all of the
# subsystems below it, and the front ends (ui, ui/qt, app) drive it.
set(CORVANE_LAYERS platform core syslog processing database monitoring windows runtime ui ui/qt
    app)
set(CORVANE_RANK_platform 0)
set(CORVANE_RANK_core 1)
set(CORVANE_RANK_syslog 2)
set(CORVANE_RANK_processing 3)
set(CORVANE_RANK_database 4)
set(CORVANE_RANK_monitoring 5)
set(CORVANE_RANK_windows 6)
set(CORVANE_RANK_runtime 7)
set(CORVANE_RANK_ui 8)
set(CORVANE_RANK_ui/qt 9)
set(CORVANE_RANK_app 10)
# A build without the desktop front end has no ui/qt layer: app sits right above ui. The
# include check (script mode, CORVANE_GUI unset) always knows ui/qt as a layer.
if(DEFINED CORVANE_GUI AND NOT CORVANE_GUI)
  list(REMOVE_ITEM CORVANE_LAYERS ui/qt)
  set(CORVANE_RANK_app 9)
endif()

# The layer that owns `path` (relative to src/, e.g. "ui/qt/View.h" -> "ui/qt"): the
# deepest layer folder the path lies in, or "" when it lies in none.
function(corvane_layer_of path out)
  set(found "")
  foreach(layer IN LISTS CORVANE_LAYERS)
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${layer}/")
      string(LENGTH "${found}" foundLength)
      if(length GREATER foundLength)
        set(found "${layer}")
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Layers `layer` may see: its own rank and every rank below, in CORVANE_LAYERS order.
function(corvane_visible_layers layer out)
  set(visible "")
  foreach(other IN LISTS CORVANE_LAYERS)
    if(NOT "${CORVANE_RANK_${other}}" GREATER "${CORVANE_RANK_${layer}}")
      list(APPEND visible ${other})
    endif()
  endforeach()
  set(${out} ${visible} PARENT_SCOPE)
endfunction()

# Layers `layer` links: the one just below it (and so, through it, every lower one).
function(corvane_linked_layers layer out)
  math(EXPR below "${CORVANE_RANK_${layer}} - 1")
  set(linked "")
  foreach(other IN LISTS CORVANE_LAYERS)
    if(NOT other STREQUAL layer AND ("${CORVANE_RANK_${other}}" EQUAL "${CORVANE_RANK_${layer}}"
                                     OR "${CORVANE_RANK_${other}}" EQUAL below))
      list(APPEND linked ${other})
    endif()
  endforeach()
  set(${out} ${linked} PARENT_SCOPE)
endfunction()

# The CMake target of a layer: "ui/qt" -> corvane_ui_qt.
function(corvane_layer_target layer out)
  string(REPLACE "/" "_" name "corvane_${layer}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

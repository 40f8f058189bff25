# Writes the Windows resource script: the icon group built from PNG images,
# the version block and the manifest.
#   -DOUT=app.rc -DICON_DIR=dir -DSIZES="16;32;..." -DMANIFEST=file -DVERSION=0.1.0
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
set(rc "// Generated at build time; do not edit.\n#include <winver.h>\n\n")
# RT_ICON (3) images, one PNG each, ids 1..n; RT_GROUP_ICON (14) directory id 1.
set(id 1)
set(entries "")
list(LENGTH SIZES count)
foreach(size IN LISTS SIZES)
  set(png "${ICON_DIR}/icon-${size}.png")
  file(SIZE "${png}" bytes)
  string(APPEND rc "${id} 3 \"${png}\"\n")
  if(size EQUAL 256)
    set(dim 0)
  else()
    set(dim ${size})
  endif()
  math(EXPR wh "${dim} + ${dim} * 256")
  # width|height, colours|reserved, planes, bit count, bytes in resource, id
  string(APPEND entries ",\n  ${wh}, 0, 1, 32, ${bytes}L, ${id}")
  math(EXPR id "${id} + 1")
endforeach()
string(APPEND rc "1 14\n{\n  0, 1, ${count}${entries}\n}\n\n")
string(APPEND rc "1 24 \"${MANIFEST}\"\n\n")
string(APPEND rc "VS_VERSION_INFO VERSIONINFO
FILEVERSION ${major},${minor},${patch},0
PRODUCTVERSION ${major},${minor},${patch},0
FILEFLAGSMASK 0x3f
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
FILESUBTYPE 0
{
  BLOCK \"StringFileInfo\"
  {
    BLOCK \"000004b0\"
    {
      VALUE \"CompanyName\", \"qn\"
      VALUE \"FileDescription\", \"QuenliVPN\"
      VALUE \"FileVersion\", \"${VERSION}\"
      VALUE \"ProductName\", \"QuenliVPN\"
      VALUE \"ProductVersion\", \"${VERSION}\"
    }
  }
  BLOCK \"VarFileInfo\"
  {
    VALUE \"Translation\", 0x0000, 0x04b0
  }
}
")
file(WRITE "${OUT}.tmp" "${rc}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

/* Dialog template 100, the details page of a user: the one description that both the module's
   resource script (pxbl.rc, through the resource compiler's C preprocessor) and detailsdialog
   (the registered template on Linux) expand, so that both builds carry the same dialog. Macros
   only, for the resource compiler's sake.

   PX_DETAILS_DIALOG(D): D(caption, x, y, cx, cy, style, font, point size)
   PX_DETAILS_CONTROLS(C): C(kind, identifier name, identifier, text, x, y, cx, cy, style), in
   template order, which is also the keyboard order. Styles: a group box is WS_CHILD |
   WS_VISIBLE | BS_GROUPBOX, a label WS_CHILD | WS_VISIBLE | WS_GROUP (left-aligned, one with
   SS_LEFTNOWORDWRAP), an edit WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, the page
   WS_CHILD | WS_VISIBLE | WS_CAPTION | DS_SETFONT. */
#ifndef PX_DETAILSDIALOG_TEMPLATE_H
#define PX_DETAILSDIALOG_TEMPLATE_H

#define PX_DETAILS_DIALOG_ID 100

#define PX_DETAILS_DIALOG(D) D("Pernix LDAP User Information", 6, 15, 232, 239, 0x50C00040, "MS Sans Serif", 8)

#define PX_DETAILS_CONTROLS(C)                                                                     \
  C(GroupBox, IDC_GROUP_USER, 101, "User Information", 9, 7, 214, 82, 0x50000007)                  \
  C(GroupBox, IDC_GROUP_ORGANIZATION, 102, "Organizational Information", 9, 95, 214, 65, 0x50000007) \
  C(GroupBox, IDC_GROUP_TELEPHONE, 103, "Telephone Numbers", 9, 168, 214, 65, 0x50000007)          \
  C(Label, IDC_LABEL_DISPLAY_NAME, 121, "Display Name:", 16, 23, 51, 8, 0x50020000)                \
  C(Label, IDC_LABEL_FIRST_NAME, 122, "First Name:", 16, 39, 51, 8, 0x5002000B)                    \
  C(Label, IDC_LABEL_LAST_NAME, 123, "Last Name:", 16, 56, 51, 8, 0x50020000)                      \
  C(Label, IDC_LABEL_COMPANY, 124, "Company:", 16, 111, 51, 8, 0x50020000)                         \
  C(Label, IDC_LABEL_DEPARTMENT, 125, "Department:", 16, 127, 51, 8, 0x50020000)                   \
  C(Label, IDC_LABEL_TITLE, 126, "Job Title:", 16, 143, 51, 8, 0x50020000)                         \
  C(Label, IDC_LABEL_PHONE, 127, "Phone:", 16, 184, 51, 8, 0x50020000)                             \
  C(Label, IDC_LABEL_FAX, 128, "Fax:", 16, 200, 51, 8, 0x50020000)                                 \
  C(Label, IDC_LABEL_MOBILE, 129, "Mobile:", 16, 216, 51, 8, 0x50020000)                           \
  C(Edit, IDC_EDIT_DISPLAY_NAME, 104, "", 78, 20, 137, 12, 0x50810000)                             \
  C(Edit, IDC_EDIT_FIRST_NAME, 105, "", 78, 37, 137, 12, 0x50810000)                               \
  C(Edit, IDC_EDIT_LAST_NAME, 106, "", 78, 54, 137, 12, 0x50810000)                                \
  C(Edit, IDC_EDIT_COMPANY, 107, "", 78, 110, 137, 12, 0x50810000)                                 \
  C(Edit, IDC_EDIT_DEPARTMENT, 108, "", 78, 126, 137, 12, 0x50810000)                              \
  C(Edit, IDC_EDIT_TITLE, 109, "", 78, 142, 137, 12, 0x50810000)                                   \
  C(Edit, IDC_EDIT_PHONE, 110, "", 78, 182, 137, 12, 0x50810000)                                   \
  C(Edit, IDC_EDIT_FAX, 111, "", 78, 199, 137, 12, 0x50810000)                                     \
  C(Edit, IDC_EDIT_MOBILE, 112, "", 78, 215, 137, 12, 0x50810000)                                  \
  C(Label, IDC_LABEL_EMAIL, 113, "E-mail Address:", 16, 73, 51, 8, 0x50020000)                     \
  C(Edit, IDC_EDIT_EMAIL, 114, "", 78, 71, 137, 12, 0x50810000)

#endif

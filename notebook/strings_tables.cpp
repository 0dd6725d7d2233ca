// The two built-in string tables: the same keys in both, grouped by prefix.
#include "notebook/strings.h"

namespace tessary {

// required name: _BUILTIN_PT_BR
const StringTable &BUILTIN_PT_BR()
{
    // The table is a function-local static, so it is built on the first call, exactly once even
    // when threads race, and a static initializer in another source file can call this without
    // depending on initialization order. The map sorts by key, so the grouping below serves
    // readers only. A repeated key compiles silently and just one of its texts survives. The words
    // in braces are plain text here and have to match the argument names callers pass: a
    // translation may move {path} within a sentence, but a translated {caminho} would find no
    // argument named path. Accents and emoji need a UTF-8 source and execution character set.
    static const StringTable table{
        {"menu_file", "Arquivo"},
        {"menu_note", "Nota"},
        {"menu_settings", "Configurações"},
        {"menu_help", "Ajuda"},

        {"file_new", "Novo caderno…"},
        {"file_open", "Abrir caderno…"},
        {"file_save", "Salvar"},
        {"file_save_as", "Salvar como…"},
        {"file_set_password", "🔒 Definir/alterar senha…"},
        {"file_remove_password", "🔓 Remover criptografia"},
        {"file_import_qsk", "Importar .qsk…"},
        {"file_export_qsk", "Exportar .qsk…"},
        {"file_export_html5", "Exportar HTML5"},
        {"file_print", "Imprimir…"},
        {"file_quit", "Sair"},

        {"note_new_root", "Nova nota raiz"},
        {"note_new_child", "Nova subnota"},
        {"note_rename", "Renomear"},
        {"note_delete", "Excluir"},

        {"help_about", "Sobre o Tessary…"},

        {"btn_insert_image", "🖼 Inserir Imagem"},
        {"btn_insert_doc", "📄 Inserir Documento"},
        {"btn_rename", "✏ Renomear"},
        {"btn_delete", "🗑 Excluir"},
        {"btn_add_note", "+ Nota"},
        {"btn_add_child", "+ Sub"},

        {"lbl_notes_tree", "Notas"},
        {"lbl_select_note", "Selecione uma nota"},

        {"dlg_cancel", "Cancelar"},
        {"dlg_close", "Fechar"},
        {"dlg_save", "Salvar"},
        {"dlg_ok", "OK"},
        {"dlg_yes", "Sim"},
        {"dlg_no", "Não"},
        {"dlg_new_notebook", "Novo caderno"},
        {"dlg_open_notebook", "Abrir caderno"},
        {"dlg_save_as", "Salvar como"},
        {"dlg_discard_title", "Descartar alterações?"},
        {"dlg_discard_msg", "Há alterações não salvas. Deseja descartá-las?"},
        // recovery copies and the recent notebooks menu
        {"dlg_recover_title", "Recuperar alterações?"},
        {"dlg_recover_msg",
         "O editor foi fechado sem salvar as alterações de:\n{path}\n\nUma cópia de recuperação de {time} foi "
         "guardada. Recuperar essas alterações?"},
        {"dlg_recover_untitled_msg",
         "O editor foi fechado sem salvar um caderno novo.\n\nUma cópia de recuperação de {time} "
         "foi guardada. Recuperar esse caderno?"},
        {"status_recovered", "Alterações de {time} recuperadas — salve para mantê-las."},
        {"err_recover_read", "Não foi possível ler a cópia de recuperação:\n{ex}\n\nEla foi mantida em:\n{path}"},
        {"file_recent", "Cadernos recentes"},
        {"file_recent_empty", "(nenhum)"},
        {"dlg_pwd_set_title", "Definir senha"},
        {"dlg_pwd_set_label", "Nova senha de criptografia:"},
        {"dlg_pwd_confirm_title", "Confirmar senha"},
        {"dlg_pwd_confirm_label", "Confirme a senha:"},
        {"dlg_pwd_mismatch", "As senhas não coincidem."},
        {"dlg_pwd_encrypted", "Arquivo criptografado"},
        {"dlg_pwd_encrypted_msg", "Este caderno está criptografado.\nDigite a senha:"},
        {"dlg_pwd_wrong", "Senha incorreta"},
        {"dlg_pwd_wrong_msg", "Senha incorreta. Tente novamente:"},
        {"dlg_pwd_wrong_fail", "Senha incorreta — o caderno não pôde ser aberto."},
        {"dlg_pwd_open_first", "Abra ou salve um caderno primeiro."},
        {"dlg_enc_active", "Criptografia ativada"},
        {"dlg_enc_active_msg", "Caderno criptografado com sucesso!\n\n"
                               "A senha foi salva nesta máquina — não precisará digitá-la novamente.\n"
                               "⚠ Atenção: se esquecer a senha não há recuperação.\n"
                               "Mantenha um backup .qsk em local seguro."},
        {"dlg_enc_active_unsaved_msg",
         "Caderno criptografado com sucesso!\n\n"
         "Não foi possível salvar a senha nesta máquina — ela será pedida ao abrir o caderno.\n"
         "⚠ Atenção: se esquecer a senha não há recuperação.\n"
         "Mantenha um backup .qsk em local seguro."},
        {"dlg_enc_remove_title", "Remover criptografia"},
        {"dlg_enc_remove_msg", "Remover a criptografia?\nO arquivo ficará legível no disco."},
        {"dlg_enc_removed", "Criptografia removida"},
        {"dlg_enc_removed_msg", "O caderno foi salvo sem criptografia."},
        {"dlg_enc_not_encrypted", "Este caderno não está criptografado."},
        {"dlg_import_qsk", "Importar arquivo Quillstack (.qsk)"},
        {"dlg_import_save_as", "Salvar caderno importado como…"},
        {"dlg_export_qsk", "Exportar como .qsk"},
        {"dlg_note_new", "Nova Nota"},
        {"dlg_note_new_title", "Título:"},
        {"dlg_note_new_default", "Nova Nota"},
        {"dlg_child_new", "Nova Subnota"},
        {"dlg_child_new_default", "Nova Subnota"},
        {"dlg_rename", "Renomear"},
        {"dlg_rename_label", "Novo título:"},
        {"dlg_delete_title", "Excluir"},
        {"dlg_delete_msg", "Excluir '{title}' e todas as suas subnotas?"},
        {"dlg_select_parent", "Selecione a nota pai primeiro."},
        {"dlg_quit_title", "Sair"},
        {"dlg_quit_msg", "Salvar antes de sair?"},
        {"dlg_save_first", "Salve o caderno primeiro."},
        {"dlg_save_first_img", "Salve o caderno primeiro para definir a pasta de imagens."},
        {"dlg_select_note", "Selecione uma nota primeiro."},
        {"dlg_img_title", "Inserir Imagem"},
        {"dlg_img_select", "Selecionar imagem"},
        {"dlg_img_max_width", "Largura máxima (px):"},
        {"dlg_img_quality", "Qualidade JPEG (1-95):"},
        {"dlg_img_quality_note", "(Apenas para JPEG — PNG é sem perdas)"},
        {"dlg_img_insert", "Inserir"},
        {"dlg_img_invalid", "Valores inválidos."},
        {"dlg_img_no_preview", "(sem preview)"},
        {"dlg_img_size", "Tamanho original: {w} × {h} px"},
        {"dlg_remove_image_title", "Remover imagem"},
        {"dlg_remove_image_msg", "Remover '{name}' desta nota?"},
        {"dlg_doc_select", "Selecionar documento"},
        {"dlg_remove_doc_title", "Remover documento"},
        {"dlg_remove_doc_msg", "Remover '{name}' desta nota?"},

        {"ctx_new_child", "Nova subnota"},
        {"ctx_rename", "Renomear"},
        {"ctx_delete", "Excluir"},
        {"ctx_copy_image", "📋 Copiar imagem '{name}'"},
        {"ctx_remove_image", "🗑 Remover imagem '{name}'"},
        {"ctx_copy_doc", "📋 Copiar documento '{name}'"},
        {"ctx_open_doc", "📂 Abrir '{name}'"},
        {"ctx_remove_doc", "🗑 Remover documento '{name}'"},
        {"ctx_undo", "↩ Undo"},
        {"ctx_cut", "Recortar"},
        {"ctx_copy", "Copiar"},
        {"ctx_paste", "Colar"},
        {"ctx_save", "💾 Salvar"},

        {"status_ready", "Pronto"},
        {"status_saved", "Salvo: {path}"},
        {"status_opened", "Aberto: {path}{enc}"},
        {"status_new", "Novo caderno criado: {path}"},
        {"status_last_not_found", "Arquivo anterior não encontrado: {path}"},

        // the notebook file changed on disk by someone else, and the same notebook open in another window
        {"dlg_disk_changed_title", "Caderno alterado no disco"},
        {"dlg_disk_changed_msg",
         "O arquivo {path} foi alterado por outro programa (um programa de sincronização ou outra janela) desde que "
         "foi aberto ou salvo aqui.\n\nSobrescrever: substituí-lo pelo caderno desta janela; as alterações feitas "
         "lá se perdem.\nRecarregar: abrir o arquivo como está agora; as alterações não salvas desta janela se "
         "perdem.\nSalvar como: manter os dois, salvando o caderno desta janela em outro arquivo."},
        {"btn_overwrite", "Sobrescrever"},
        {"btn_reload", "Recarregar"},
        {"btn_save_as", "Salvar como…"},
        {"status_reloaded", "Recarregado do disco (alterado por outro programa): {path}"},
        {"status_disk_changed", "O arquivo do caderno foi alterado no disco; ao salvar será perguntado o que fazer."},
        {"dlg_open_elsewhere_title", "Caderno já aberto"},
        {"dlg_open_elsewhere_msg",
         "{path} está aberto em outra janela do Tessary Editor.\nAbrir aqui também mesmo assim? Cada janela avisará "
         "quando a outra salvar."},
        {"status_conflict_copies", "Há cópias em conflito deste caderno, de um programa de sincronização, na pasta: "
                                   "{names}"},
        {"status_imported", "Importado de '{src}' → '{dst}'"},
        {"status_qsk", ".qsk exportado: {path}"},
        {"status_html5", "HTML5 exportado: {path}"},
        {"status_note", "Nota: {title}"},
        {"status_copied", "{n} item(ns) copiado(s) — cole em outra nota com Ctrl+V."},
        {"status_pasted", "{n} item(ns) colado(s)."},
        {"status_img_pasted", "Imagem '{name}' colada do clipboard."},
        {"status_doc_pasted", "Documento '{name}' colado."},
        {"status_img_reused", "Imagem idêntica já existe como '{name}' — reutilizada."},
        {"status_img_exists", "Imagem '{name}' já existe — reutilizada."},
        {"status_doc_exists", "Documento '{name}' já existe — reutilizado."},
        {"status_doc_reused", "Documento idêntico já existe como '{name}' — reutilizado."},
        {"status_img_inserted", "Imagem '{name}' inserida ({kb} KB)."},
        {"status_img_removed_here", "Imagem '{name}' removida desta nota (usada em outra)."},
        {"status_img_removed", "Imagem '{name}' removida e arquivo apagado."},
        {"status_doc_inserted", "Documento '{name}' inserido."},
        {"status_doc_removed_here", "Documento '{name}' removido desta nota (usado em outra)."},
        {"status_doc_removed", "Documento '{name}' removido e arquivo apagado."},

        {"err_title", "Erro"},
        {"err_open", "Não foi possível abrir:\n{ex}"},
        {"err_save", "Erro ao salvar:\n{ex}"},
        {"err_import", "Erro ao importar:\n{ex}"},
        {"err_export", "Erro ao exportar:\n{ex}"},
        {"err_image", "Não foi possível processar a imagem:\n{ex}"},
        {"err_insert_doc", "Não foi possível inserir documento:\n{ex}"},
        {"err_doc_not_found", "Arquivo não encontrado:\n{path}"},
        {"err_doc_open", "Não foi possível abrir:\n{ex}"},
        {"err_paste_img", "Não foi possível colar imagem:\n{ex}"},
        {"err_paste_doc", "Não foi possível colar documento:\n{ex}"},
        {"err_unexpected", "A operação não pôde ser concluída; o caderno continua aberto:\n{ex}"},

        {"warn_title", "Atenção"},
        {"warn_file_remove", "Não foi possível apagar o arquivo:\n{ex}"},
        {"warn_doc_remove", "Não foi possível apagar:\n{ex}"},
        {"warn_not_found", "Não encontrado"},
        {"warn_save_first", "Salve o caderno primeiro."},
        {"warn_copy_folder", "Não foi possível copiar '{folder}/':\n{ex}"},

        {"dlg_plain_copy_title", "Cópia sem criptografia"},
        {"dlg_plain_copy_msg",
         "Este caderno é criptografado, mas o arquivo a ser gravado terá o texto das notas sem criptografia, "
         "legível por qualquer pessoa com acesso a ele.\n\nGravar assim mesmo?"},
        {"exp_html5_title", "Exportado"},
        {"exp_html5_msg", "Arquivo salvo em:\n{path}"},
        {"exp_qsk_title", "Exportado"},
        {"exp_qsk_msg", "Arquivo salvo em:\n"
                        "{path}\n\n"
                        "Imagens ficam na pasta images/ ao lado do arquivo.\n"
                        "O Quillstack original abre o texto normalmente."},

        {"about_title", "Sobre o Tessary Editor"},
        {"about_name", "Tessary Editor v2"},
        {"about_desc", "Gerenciador de notas com imagens,\ndocumentos e criptografia."},
        {"about_format", "Formato: .tessary (JSON)"},

        {"settings_title", "Configurações"},
        {"settings_tab_language", "Idioma"},
        {"settings_tab_editor", "Editor"},
        {"settings_tab_notes", "Árvore de Notas"},
        {"settings_language", "Idioma:"},
        {"settings_font", "Fonte:"},
        {"settings_style", "Estilo:"},
        {"settings_size", "Tamanho:"},
        {"settings_color", "Cor do texto:"},
        {"settings_preview", "Prévia"},
        {"settings_preview_text", "AaBbCc 123 — Texto de exemplo"},
        {"settings_restart_note", "⚠ A mudança de idioma será aplicada\nna próxima abertura do programa."},
        {"settings_style_normal", "Normal"},
        {"settings_style_bold", "Negrito"},
        {"settings_style_italic", "Itálico"},
        {"settings_style_bolditalic", "Negrito Itálico"},
        {"settings_choose_color", "Escolher cor…"},

        {"print_title", "Imprimir"},
        {"print_scope_label", "O que imprimir:"},
        {"print_current", "Nota atual"},
        {"print_tree", "Árvore completa"},
        {"print_headings", "Somente títulos"},
        {"print_all", "Todas as notas"},
        {"print_btn", "Imprimir (PDF)"},
        {"print_no_note", "Nenhuma nota selecionada."},
        {"print_no_file", "Salve o caderno primeiro."},
        {"print_ok_title", "PDF gerado"},
        {"print_ok_msg", "PDF salvo em:\n{path}"},
        {"print_err", "Erro ao gerar PDF:\n{ex}"},
        {"print_install_rlab",
         "A impressão em PDF faz parte do Tessary Editor e não requer nenhuma instalação adicional."},

        // the .qsk export: characters the legacy format cannot hold
        {"warn_qsk_loss",
         "O formato .qsk (Latin-1) não comporta {chars} caractere(s) em {notes} nota(s), a primeira delas "
         "“{title}”: na exportação cada um deles será gravado como \"?\".\n\nO caderno não muda."},
        {"btn_export_anyway", "Exportar mesmo assim"},
        // saving a notebook whose file went, reloading an encrypted notebook changed on disk, open errors
        {"dlg_file_gone_title", "Arquivo do caderno não encontrado"},
        {"dlg_file_gone_msg",
         "O arquivo {path} não existe mais: foi movido ou apagado enquanto o caderno estava aberto.\n\nSalvar "
         "como…: escolher onde salvar o caderno desta janela (o caminho antigo já vem preenchido)."},
        {"status_file_gone", "O arquivo do caderno não existe mais ({path}); o caderno desta janela não foi salvo."},
        {"dlg_pwd_reload_msg", "O caderno foi alterado no disco e está criptografado com outra senha.\nDigite a "
                               "senha para recarregá-lo:"},
        {"status_reload_declined",
         "O caderno foi alterado no disco e está criptografado com outra senha; esta janela mostra a versão "
         "anterior. Ao salvar será perguntado o que fazer."},
        {"err_open_not_found", "Não foi possível abrir o caderno: o arquivo não existe.\n{path}"},
        {"err_open_no_access", "Não foi possível abrir o caderno: sem permissão para ler o arquivo.\n{path}"},
        {"err_open_not_file", "Não foi possível abrir o caderno: isto não é um arquivo (é uma pasta ou outro tipo de "
                              "entrada).\n{path}"},
        {"err_open_empty", "Não foi possível abrir o caderno: o arquivo está vazio.\n{path}"},
        {"err_open_not_notebook", "Não foi possível abrir o caderno: o arquivo não é um caderno.\n{path}"},
        {"err_open_damaged", "Não foi possível abrir o caderno: o arquivo está danificado na linha {line}.\n{path}"},
        {"err_open_changing", "Não foi possível abrir o caderno: o arquivo mudava enquanto era lido (outro programa "
                              "está gravando nele). Tente de novo em instantes.\n{path}"},
        {"err_open_failed", "Não foi possível abrir o caderno.\n{path}"},
        // recovery copies kept, offered and reported
        {"file_recover", "Recuperar alterações não salvas…"},
        {"dlg_recover_changed_msg",
         "O editor foi fechado sem salvar as alterações de:\n{path}\n\nUma cópia de recuperação de {time} foi "
         "guardada. O arquivo foi alterado depois dela, em {file_time}. Recuperar as alterações da cópia?"},
        {"dlg_recover_kept_title", "Recuperar alterações não salvas"},
        {"dlg_recover_kept_msg",
         "Cópias de recuperação guardadas, da mais recente à mais antiga:\n{list}\n\nQual abrir?"},
        {"dlg_recover_kept_none", "Nenhuma cópia de recuperação guardada."},
        {"recover_kept_untitled", "caderno novo não salvo"},
        {"status_recovery_kept", "A cópia de recuperação foi guardada: abra-a em {menu} > {entry}"},
        {"status_recovery_failed",
         "Atenção: as alterações não salvas não estão protegidas — a cópia de recuperação não pôde ser gravada"},
        // undo in the tree, the Edit menu, objects placed more than once in a note
        {"menu_edit", "Editar"},
        {"edit_undo", "Desfazer"},
        {"edit_redo", "Refazer"},
        {"status_img_placement_removed", "Imagem '{name}' removida deste lugar; a nota ainda a mostra em outro."},
        {"status_doc_placement_removed", "Documento '{name}' removido deste lugar; a nota ainda o mostra em outro."},
        // Markdown folders and CherryTree notebooks
        {"file_export_md", "Exportar pasta Markdown…"},
        {"file_import_md", "Importar pasta Markdown…"},
        {"file_import_cherrytree", "Importar CherryTree…"},
        {"dlg_export_md", "Exportar como pasta Markdown (nova ou vazia)"},
        {"dlg_import_md", "Escolha a pasta Markdown a importar"},
        {"dlg_import_cherrytree", "Importar caderno CherryTree (.ctd, .ctb)"},
        {"status_md", "Markdown exportado: {path}"},
        {"exp_md_title", "Exportado"},
        {"exp_md_msg", "Pasta salva em:\n{path}\n\nNotas: {notes}, imagens: {images}, documentos: {docs}."},
        {"imp_done_title", "Importado"},
        {"imp_md_msg", "Importados: notas {notes}, imagens {images}, documentos {docs}.\n"
                       "Ignorados: ocultos {hidden}, sem texto {not_text}, fora da pasta {outside}."},
        {"imp_ct_msg", "Importados: notas {notes}, imagens {images}, documentos {docs}.\n"
                       "Descartados: tabelas {tables}, âncoras {anchors}, outros objetos {other}."},
        // merging two versions of a notebook (changed on disk, sync conflict copies)
        {"merge_conflict_title", "{title} (conflito {when})"},
        {"btn_merge", "Mesclar"},
        {"dlg_disk_changed_merge_msg",
         "O arquivo {path} foi alterado por outro programa (um programa de sincronização ou outra janela) desde que "
         "foi aberto ou salvo aqui.\n\nMesclar: juntar as alterações de lá às desta janela, nota por nota, e salvar; "
         "notas alteradas dos dois lados ficam nas duas versões.\nSobrescrever: substituí-lo pelo caderno desta "
         "janela; as "
         "alterações feitas lá se perdem.\nRecarregar: abrir o arquivo como está agora; as alterações não salvas "
         "desta janela se perdem.\nSalvar como: manter os dois, salvando o caderno desta janela em outro arquivo."},
        {"status_merged", "Mesclado com a versão do disco: {path} ({n} nota(s) vindas de lá)."},
        {"status_merged_conflicts",
         "Mesclado com a versão do disco: {path} ({n} nota(s) vindas de lá). Em conflito, mantidas nas duas "
         "versões: {notes}"},
        {"dlg_merge_conflicts_title", "Notas em conflito"},
        {"dlg_merge_conflicts_msg",
         "Estas notas foram alteradas dos dois lados e ficaram nas duas versões (a outra logo abaixo, com "
         "\"(conflito …)\" no título):\n\n{notes}"},
        {"status_copies_merged", "Cópias em conflito mescladas a este caderno: {names} ({n} nota(s) vindas delas)."},
        {"dlg_copies_merged_msg",
         "As cópias em conflito {names} foram mescladas a este caderno e guardadas em {folder}.\n\nEstas notas "
         "foram alteradas dos dois lados e ficaram nas duas versões (a outra logo abaixo, com \"(conflito …)\" no "
         "título):\n\n{notes}"},
        {"err_merge_copy", "Não foi possível mesclar a cópia em conflito {path}:\n{ex}"},
        {"status_attachments_missing", "Anexos ainda não chegaram ao disco (mostrados como ausentes): {names}"},
        {"obj_missing", "[{name}: ainda não chegou ao disco]"},
    };
    // The caller gets a reference to the one shared table, not a copy, and it stays valid until
    // static objects are destroyed at program exit. The const keeps one caller from altering the
    // texts for the others, so laying other entries over these takes a copy first: a StringTable
    // variable initialized from this call copies the whole map, while a const reference goes on
    // naming the shared one.
    return table;
}

// required name: _BUILTIN_EN_US
const StringTable &BUILTIN_EN_US()
{
    // This table is separate from the Portuguese one and is built only when this function is first
    // called. Neither refers to the other, so a new key has to be entered in both, with the same
    // placeholder names: leave btn_merge out of one, and that table has no text for it even though
    // the other does. Long texts are split into adjacent literals, which the compiler joins with
    // nothing between them, so the space at the end of a piece matters: "was " followed by "kept."
    // gives "was kept.", and without that space it would read "waskept.".
    static const StringTable table{
        {"menu_file", "File"},
        {"menu_note", "Note"},
        {"menu_settings", "Settings"},
        {"menu_help", "Help"},

        {"file_new", "New notebook…"},
        {"file_open", "Open notebook…"},
        {"file_save", "Save"},
        {"file_save_as", "Save as…"},
        {"file_set_password", "🔒 Set/change password…"},
        {"file_remove_password", "🔓 Remove encryption"},
        {"file_import_qsk", "Import .qsk…"},
        {"file_export_qsk", "Export .qsk…"},
        {"file_export_html5", "Export HTML5"},
        {"file_print", "Print…"},
        {"file_quit", "Quit"},

        {"note_new_root", "New root note"},
        {"note_new_child", "New sub-note"},
        {"note_rename", "Rename"},
        {"note_delete", "Delete"},

        {"help_about", "About Tessary…"},

        {"btn_insert_image", "🖼 Insert Image"},
        {"btn_insert_doc", "📄 Insert Document"},
        {"btn_rename", "✏ Rename"},
        {"btn_delete", "🗑 Delete"},
        {"btn_add_note", "+ Note"},
        {"btn_add_child", "+ Sub"},

        {"lbl_notes_tree", "Notes"},
        {"lbl_select_note", "Select a note"},

        {"dlg_cancel", "Cancel"},
        {"dlg_close", "Close"},
        {"dlg_save", "Save"},
        {"dlg_ok", "OK"},
        {"dlg_yes", "Yes"},
        {"dlg_no", "No"},
        {"dlg_new_notebook", "New notebook"},
        {"dlg_open_notebook", "Open notebook"},
        {"dlg_save_as", "Save as"},
        {"dlg_discard_title", "Discard changes?"},
        {"dlg_discard_msg", "There are unsaved changes. Discard them?"},
        // recovery copies and the recent notebooks menu
        {"dlg_recover_title", "Recover changes?"},
        {"dlg_recover_msg",
         "The editor closed without saving the changes to:\n{path}\n\nA recovery copy from {time} was "
         "kept. Recover these changes?"},
        {"dlg_recover_untitled_msg",
         "The editor closed without saving a new notebook.\n\nA recovery copy from {time} was "
         "kept. Recover this notebook?"},
        {"status_recovered", "Changes from {time} recovered — save to keep them."},
        {"err_recover_read", "The recovery copy could not be read:\n{ex}\n\nIt was kept at:\n{path}"},
        {"file_recent", "Recent notebooks"},
        {"file_recent_empty", "(none)"},
        {"dlg_pwd_set_title", "Set password"},
        {"dlg_pwd_set_label", "New encryption password:"},
        {"dlg_pwd_confirm_title", "Confirm password"},
        {"dlg_pwd_confirm_label", "Confirm password:"},
        {"dlg_pwd_mismatch", "Passwords do not match."},
        {"dlg_pwd_encrypted", "Encrypted file"},
        {"dlg_pwd_encrypted_msg", "This notebook is encrypted.\nEnter the password:"},
        {"dlg_pwd_wrong", "Wrong password"},
        {"dlg_pwd_wrong_msg", "Wrong password. Try again:"},
        {"dlg_pwd_wrong_fail", "Wrong password — the notebook could not be opened."},
        {"dlg_pwd_open_first", "Open or save a notebook first."},
        {"dlg_enc_active", "Encryption enabled"},
        {"dlg_enc_active_msg", "Notebook encrypted successfully!\n\n"
                               "The password was saved on this machine — you won't need to enter it again.\n"
                               "⚠ Warning: if you forget the password there is no recovery.\n"
                               "Keep an .qsk backup in a safe place."},
        {"dlg_enc_active_unsaved_msg",
         "Notebook encrypted successfully!\n\n"
         "The password could not be saved on this machine — you will be asked for it when you open the notebook.\n"
         "⚠ Warning: if you forget the password there is no recovery.\n"
         "Keep an .qsk backup in a safe place."},
        {"dlg_enc_remove_title", "Remove encryption"},
        {"dlg_enc_remove_msg", "Remove encryption?\nThe file will be readable on disk."},
        {"dlg_enc_removed", "Encryption removed"},
        {"dlg_enc_removed_msg", "The notebook was saved without encryption."},
        {"dlg_enc_not_encrypted", "This notebook is not encrypted."},
        {"dlg_import_qsk", "Import Quillstack file (.qsk)"},
        {"dlg_import_save_as", "Save imported notebook as…"},
        {"dlg_export_qsk", "Export as .qsk"},
        {"dlg_note_new", "New Note"},
        {"dlg_note_new_title", "Title:"},
        {"dlg_note_new_default", "New Note"},
        {"dlg_child_new", "New Sub-note"},
        {"dlg_child_new_default", "New Sub-note"},
        {"dlg_rename", "Rename"},
        {"dlg_rename_label", "New title:"},
        {"dlg_delete_title", "Delete"},
        {"dlg_delete_msg", "Delete '{title}' and all its sub-notes?"},
        {"dlg_select_parent", "Select the parent note first."},
        {"dlg_quit_title", "Quit"},
        {"dlg_quit_msg", "Save before quitting?"},
        {"dlg_save_first", "Save the notebook first."},
        {"dlg_save_first_img", "Save the notebook first to define the images folder."},
        {"dlg_select_note", "Select a note first."},
        {"dlg_img_title", "Insert Image"},
        {"dlg_img_select", "Select image"},
        {"dlg_img_max_width", "Max width (px):"},
        {"dlg_img_quality", "JPEG quality (1-95):"},
        {"dlg_img_quality_note", "(JPEG only — PNG is lossless)"},
        {"dlg_img_insert", "Insert"},
        {"dlg_img_invalid", "Invalid values."},
        {"dlg_img_no_preview", "(no preview)"},
        {"dlg_img_size", "Original size: {w} × {h} px"},
        {"dlg_remove_image_title", "Remove image"},
        {"dlg_remove_image_msg", "Remove '{name}' from this note?"},
        {"dlg_doc_select", "Select document"},
        {"dlg_remove_doc_title", "Remove document"},
        {"dlg_remove_doc_msg", "Remove '{name}' from this note?"},

        {"ctx_new_child", "New sub-note"},
        {"ctx_rename", "Rename"},
        {"ctx_delete", "Delete"},
        {"ctx_copy_image", "📋 Copy image '{name}'"},
        {"ctx_remove_image", "🗑 Remove image '{name}'"},
        {"ctx_copy_doc", "📋 Copy document '{name}'"},
        {"ctx_open_doc", "📂 Open '{name}'"},
        {"ctx_remove_doc", "🗑 Remove document '{name}'"},
        {"ctx_undo", "↩ Undo"},
        {"ctx_cut", "Cut"},
        {"ctx_copy", "Copy"},
        {"ctx_paste", "Paste"},
        {"ctx_save", "💾 Save"},

        {"status_ready", "Ready"},
        {"status_saved", "Saved: {path}"},
        {"status_opened", "Opened: {path}{enc}"},
        {"status_new", "New notebook created: {path}"},
        {"status_last_not_found", "Previous file not found: {path}"},

        // the notebook file changed on disk by someone else, and the same notebook open in another window
        {"dlg_disk_changed_title", "Notebook changed on disk"},
        {"dlg_disk_changed_msg",
         "The file {path} was changed by another program (a sync program or another window) since it was opened "
         "or saved here.\n\nOverwrite: replace it with this window's notebook; the changes made there are "
         "lost.\nReload: open the file as it is now; this window's unsaved changes are lost.\nSave as: keep both, "
         "saving this window's notebook to another file."},
        {"btn_overwrite", "Overwrite"},
        {"btn_reload", "Reload"},
        {"btn_save_as", "Save as…"},
        {"status_reloaded", "Reloaded from disk (changed by another program): {path}"},
        {"status_disk_changed", "The notebook's file was changed on disk; saving will ask what to do."},
        {"dlg_open_elsewhere_title", "Notebook already open"},
        {"dlg_open_elsewhere_msg",
         "{path} is open in another Tessary Editor window.\nOpen it here too anyway? Each window will tell when the "
         "other one saves."},
        {"status_conflict_copies", "Conflict copies of this notebook from a sync program are in its folder: {names}"},
        {"status_imported", "Imported from '{src}' → '{dst}'"},
        {"status_qsk", ".qsk exported: {path}"},
        {"status_html5", "HTML5 exported: {path}"},
        {"status_note", "Note: {title}"},
        {"status_copied", "{n} item(s) copied — paste in another note with Ctrl+V."},
        {"status_pasted", "{n} item(s) pasted."},
        {"status_img_pasted", "Image '{name}' pasted from clipboard."},
        {"status_doc_pasted", "Document '{name}' pasted."},
        {"status_img_reused", "Identical image already exists as '{name}' — reused."},
        {"status_img_exists", "Image '{name}' already exists — reused."},
        {"status_doc_exists", "Document '{name}' already exists — reused."},
        {"status_doc_reused", "Identical document already exists as '{name}' — reused."},
        {"status_img_inserted", "Image '{name}' inserted ({kb} KB)."},
        {"status_img_removed_here", "Image '{name}' removed from this note (used elsewhere)."},
        {"status_img_removed", "Image '{name}' removed and file deleted."},
        {"status_doc_inserted", "Document '{name}' inserted."},
        {"status_doc_removed_here", "Document '{name}' removed from this note (used elsewhere)."},
        {"status_doc_removed", "Document '{name}' removed and file deleted."},

        {"err_title", "Error"},
        {"err_open", "Could not open:\n{ex}"},
        {"err_save", "Error saving:\n{ex}"},
        {"err_import", "Error importing:\n{ex}"},
        {"err_export", "Error exporting:\n{ex}"},
        {"err_image", "Could not process image:\n{ex}"},
        {"err_insert_doc", "Could not insert document:\n{ex}"},
        {"err_doc_not_found", "File not found:\n{path}"},
        {"err_doc_open", "Could not open:\n{ex}"},
        {"err_paste_img", "Could not paste image:\n{ex}"},
        {"err_paste_doc", "Could not paste document:\n{ex}"},
        {"err_unexpected", "The operation could not be completed; the notebook stays open:\n{ex}"},

        {"warn_title", "Warning"},
        {"warn_file_remove", "Could not delete file:\n{ex}"},
        {"warn_doc_remove", "Could not delete:\n{ex}"},
        {"warn_not_found", "Not found"},
        {"warn_save_first", "Save the notebook first."},
        {"warn_copy_folder", "Could not copy '{folder}/':\n{ex}"},

        {"dlg_plain_copy_title", "Unencrypted copy"},
        {"dlg_plain_copy_msg",
         "This notebook is encrypted, but the file to be written will hold the notes' text unencrypted, readable "
         "by anyone who can open it.\n\nWrite it anyway?"},
        {"exp_html5_title", "Exported"},
        {"exp_html5_msg", "File saved at:\n{path}"},
        {"exp_qsk_title", "Exported"},
        {"exp_qsk_msg", "File saved at:\n"
                        "{path}\n\n"
                        "Images are in the images/ folder beside the file.\n"
                        "The original Quillstack opens the text normally."},

        {"about_title", "About Tessary Editor"},
        {"about_name", "Tessary Editor v2"},
        {"about_desc", "Note manager with images,\ndocuments and encryption."},
        {"about_format", "Format: .tessary (JSON)"},

        {"settings_title", "Settings"},
        {"settings_tab_language", "Language"},
        {"settings_tab_editor", "Editor"},
        {"settings_tab_notes", "Notes Tree"},
        {"settings_language", "Language:"},
        {"settings_font", "Font:"},
        {"settings_style", "Style:"},
        {"settings_size", "Size:"},
        {"settings_color", "Text color:"},
        {"settings_preview", "Preview"},
        {"settings_preview_text", "AaBbCc 123 — Sample text"},
        {"settings_restart_note", "⚠ Language change will be applied\non next program start."},
        {"settings_style_normal", "Normal"},
        {"settings_style_bold", "Bold"},
        {"settings_style_italic", "Italic"},
        {"settings_style_bolditalic", "Bold Italic"},
        {"settings_choose_color", "Choose color…"},

        {"print_title", "Print"},
        {"print_scope_label", "What to print:"},
        {"print_current", "Current note"},
        {"print_tree", "Full tree"},
        {"print_headings", "Headings only"},
        {"print_all", "All notes"},
        {"print_btn", "Print (PDF)"},
        {"print_no_note", "No note selected."},
        {"print_no_file", "Save the notebook first."},
        {"print_ok_title", "PDF generated"},
        {"print_ok_msg", "PDF saved at:\n{path}"},
        {"print_err", "Error generating PDF:\n{ex}"},
        {"print_install_rlab", "PDF printing is built into Tessary Editor and needs nothing else installed."},

        // the .qsk export: characters the legacy format cannot hold
        {"warn_qsk_loss",
         "The .qsk format (Latin-1) cannot hold {chars} character(s) in {notes} note(s), the first of them "
         "“{title}”: the export writes each of them as \"?\".\n\nThe notebook does not change."},
        {"btn_export_anyway", "Export anyway"},
        // saving a notebook whose file went, reloading an encrypted notebook changed on disk, open errors
        {"dlg_file_gone_title", "Notebook file not found"},
        {"dlg_file_gone_msg", "The file {path} is no longer there: it was moved or deleted while the notebook was "
                              "open.\n\nSave as…: choose where to save this window's notebook (the old path is "
                              "filled in)."},
        {"status_file_gone", "The notebook's file is no longer there ({path}); this window's notebook was not saved."},
        {"dlg_pwd_reload_msg",
         "The notebook was changed on disk and is encrypted with another password.\nEnter the password to reload it:"},
        {"status_reload_declined", "The notebook was changed on disk and is encrypted with another password; this "
                                   "window shows the earlier version. Saving will ask what to do."},
        {"err_open_not_found", "Could not open the notebook: the file does not exist.\n{path}"},
        {"err_open_no_access", "Could not open the notebook: no permission to read the file.\n{path}"},
        {"err_open_not_file",
         "Could not open the notebook: this is not a file (it is a folder or another kind of entry).\n{path}"},
        {"err_open_empty", "Could not open the notebook: the file is empty.\n{path}"},
        {"err_open_not_notebook", "Could not open the notebook: the file is not a notebook.\n{path}"},
        {"err_open_damaged", "Could not open the notebook: the file is damaged at line {line}.\n{path}"},
        {"err_open_changing", "Could not open the notebook: the file kept changing while it was read (another "
                              "program is writing it). Try again in a moment.\n{path}"},
        {"err_open_failed", "Could not open the notebook.\n{path}"},
        // recovery copies kept, offered and reported
        {"file_recover", "Recover unsaved changes…"},
        {"dlg_recover_changed_msg",
         "The editor closed without saving the changes to:\n{path}\n\nA recovery copy from {time} was kept. "
         "The file was changed after it, at {file_time}. Recover the changes of the copy?"},
        {"dlg_recover_kept_title", "Recover unsaved changes"},
        {"dlg_recover_kept_msg", "Recovery copies kept, newest first:\n{list}\n\nWhich one to open?"},
        {"dlg_recover_kept_none", "No recovery copies are kept."},
        {"recover_kept_untitled", "new unsaved notebook"},
        {"status_recovery_kept", "The recovery copy was kept: open it from {menu} > {entry}"},
        {"status_recovery_failed",
         "Warning: unsaved changes are not protected — the recovery copy could not be written"},
        // undo in the tree, the Edit menu, objects placed more than once in a note
        {"menu_edit", "Edit"},
        {"edit_undo", "Undo"},
        {"edit_redo", "Redo"},
        {"status_img_placement_removed", "Image '{name}' removed from this place; the note still shows it elsewhere."},
        {"status_doc_placement_removed",
         "Document '{name}' removed from this place; the note still shows it elsewhere."},
        // Markdown folders and CherryTree notebooks
        {"file_export_md", "Export Markdown folder…"},
        {"file_import_md", "Import Markdown folder…"},
        {"file_import_cherrytree", "Import CherryTree…"},
        {"dlg_export_md", "Export as a Markdown folder (new or empty)"},
        {"dlg_import_md", "Choose the Markdown folder to import"},
        {"dlg_import_cherrytree", "Import CherryTree notebook (.ctd, .ctb)"},
        {"status_md", "Markdown exported: {path}"},
        {"exp_md_title", "Exported"},
        {"exp_md_msg", "Folder saved at:\n{path}\n\nNotes: {notes}, pictures: {images}, documents: {docs}."},
        {"imp_done_title", "Imported"},
        {"imp_md_msg", "Imported: notes {notes}, pictures {images}, documents {docs}.\n"
                       "Passed over: hidden {hidden}, not text {not_text}, outside the folder {outside}."},
        {"imp_ct_msg", "Imported: notes {notes}, pictures {images}, documents {docs}.\n"
                       "Dropped: tables {tables}, anchors {anchors}, other objects {other}."},
        // merging two versions of a notebook (changed on disk, sync conflict copies)
        {"merge_conflict_title", "{title} (conflict {when})"},
        {"btn_merge", "Merge"},
        {"dlg_disk_changed_merge_msg",
         "The file {path} was changed by another program (a sync program or another window) since it was opened "
         "or saved here.\n\nMerge: join the changes made there with this window's, note by note, and save; notes "
         "changed on both sides are kept in both versions.\nOverwrite: replace it with this window's notebook; the "
         "changes "
         "made there are lost.\nReload: open the file as it is now; this window's unsaved changes are lost.\nSave "
         "as: keep both, saving this window's notebook to another file."},
        {"status_merged", "Merged with the version on disk: {path} ({n} note(s) taken from there)."},
        {"status_merged_conflicts",
         "Merged with the version on disk: {path} ({n} note(s) taken from there). In conflict, kept in both "
         "versions: {notes}"},
        {"dlg_merge_conflicts_title", "Notes in conflict"},
        {"dlg_merge_conflicts_msg",
         "These notes were changed on both sides and are kept in both versions (the other one just below, with "
         "\"(conflict …)\" in its title):\n\n{notes}"},
        {"status_copies_merged", "Conflict copies merged into this notebook: {names} ({n} note(s) taken from them)."},
        {"dlg_copies_merged_msg",
         "The conflict copies {names} were merged into this notebook and kept in {folder}.\n\nThese notes were "
         "changed on both sides and are kept in both versions (the other one just below, with \"(conflict …)\" "
         "in its title):\n\n{notes}"},
        {"err_merge_copy", "The conflict copy {path} could not be merged:\n{ex}"},
        {"status_attachments_missing", "Attachments not on disk yet (shown as missing): {names}"},
        {"obj_missing", "[{name}: not on disk yet]"},
    };
    // Calls after the first skip the construction and only hand out the reference, and since the
    // map is const, several threads may read it at once without a lock. If building it throws, for
    // instance when memory runs out, the static counts as not yet initialized: the exception
    // reaches the caller and the next call starts the construction again, so a half-filled table
    // is never returned.
    return table;
}

} // namespace tessary

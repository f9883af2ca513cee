<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>Fichier introuvable : %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>À propos d’orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Ce programme utilise Qt %1 sous la licence GNU Lesser General Public License version 3. Vous pouvez remplacer les bibliothèques Qt du dossier du programme par votre propre compilation de Qt. « Mentions des tiers » explique comment procéder et où obtenir le code source de Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Contrat de licence</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Mentions des tiers</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Ouvrir le dossier des licences</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>À propos de Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Original anglais</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>La version %1 est disponible</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Vous avez la dernière version : %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Rechercher automatiquement les mises à jour</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Rechercher des mises à jour…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Ce n’est pas un clip .lirvo lisible</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Impossible de lire l’archive RAW</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Ce n’est pas un clip .lirvo lisible</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Ces réglages ne conviennent pas à cet enregistrement</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>La carte graphique (GPU) a échoué</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Impossible de créer le fichier de sortie</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Mémoire insuffisante</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Erreur de l’encodeur CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Conversion annulée</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Impossible de lire la LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Espace de stockage épuisé pendant la conversion — le fichier a été supprimé</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Impossible d’écrire le fichier</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Erreur interne du convertisseur</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Erreur de l’encodeur vidéo (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Annulé</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Le convertisseur s’est arrêté brutalement</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Échec du convertisseur (code %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>désactivée (sortie dans la courbe choisie)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Préréglage</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Correction du vignetage</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Balance des blancs</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Correction de la distorsion de l’objectif</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Réduction du bruit</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Courbe</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Enregistrer comme préréglage…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Réinitialiser le look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Appliquer à tous les clips</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Correction des pixels chauds</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Stabilisation gyroscopique</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Choisir un .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Tel que filmé</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Température et teinte</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % correspond à l’intensité normale</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>LUT (*.cube)</source>
        <translation>LUT (*.cube)</translation>
    </message>
    <message>
        <source>preset «%1»</source>
        <translation>le préréglage « %1 »</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Enregistrer le préréglage</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Nom du préréglage</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Non enregistré : %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Supprimer le préréglage « %1 » ?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>Le fichier LUT pour %1 est introuvable :
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>Le fichier LUT pour %1 a changé depuis l’enregistrement du look :
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Utiliser le nouveau fichier</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Désactiver la LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>le clip « %1 »</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>illisible</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Détails : %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Réduction du bruit</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>La carte graphique a échoué, et la réduction du bruit ne fonctionne que sur elle. Convertir sans réduction du bruit ?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Un clip est en cours de conversion. Arrêter et fermer ?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Arrêtez d’abord la conversion</translation>
    </message>
    <message>
        <source>original</source>
        <translation>originale</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, comme dans le clip</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Comme dans le clip</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Autre…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Cadence régulière : les images perdues sont répétées ; sur les longs clips, le son peut dériver</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Images à la suite, sans répétition ni trou : le son dérive du nombre d’images perdues</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Les images gardent le minutage du capteur : une image perdue prolonge la précédente, le son reste synchronisé</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1 : plus petite taille de fichier, idéal pour les aperçus et les brouillons.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3 : qualité maximale, idéal pour l’étalonnage poussé et les VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2 : visuellement sans perte, idéal pour le montage et l’étalonnage.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 pour ce clip.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>Aperçu HDR, pic du moniteur %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Le moniteur n’est pas en mode HDR : le signal est affiché tel quel</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Courbe : %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT : %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 du temps réel, durée %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Comme dans l’archive (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>Pas de son dans l’archive</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Avec la réduction du bruit, le dématriçage est MHC ou AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>La réduction du bruit nécessite une carte graphique avec OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Désactivée pour ce clip : aucun modèle de bruit</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Désactivée pour ce clip : l’image est trop petite</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>La stabilisation nécessite une carte graphique avec OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Recadrage %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Désactivée pour ce clip : aucune donnée gyroscopique</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>Look</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>Non appliqué : %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Des fichiers existent déjà : %1. Les remplacer ?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Convertir</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Remplacer</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Enregistrer avec un index</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Ignorer ceux-ci</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>erreur : aucun nom de sortie libre</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>en attente</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Clip %1 sur %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>conversion</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>erreur : le convertisseur n’a pas démarré</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Terminé : %1 réussis, %2 annulés, %3 en échec</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1 : image %2 sur %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>conversion %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>terminé</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>annulé</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>erreur : %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Terminé : %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Ouvrir…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Déposez ici des fichiers .lirvo ou des dossiers</translation>
    </message>
    <message>
        <source>or</source>
        <translation>ou</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Relâchez pour ajouter</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>Vidéo CineForm (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>Vidéo H.264 / HEVC (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>Séquence CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 bits</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 bits</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 bits</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 bits</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 bits</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Économie</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Montage</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximale</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Sans perte</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Débit fixe</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Chaque image (pour le montage)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Chaque seconde</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Toutes les 2 secondes</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Désactivé</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Plus doux</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Plus net</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Tel que filmé</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Grille de cadence</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Ignorer les pertes</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + réduction du bruit chromatique</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilinéaire</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Pas de son</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Même dossier que la source</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Dossier personnalisé</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Choisir un dossier…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Développer le RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Couleur</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Sortie</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualité</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Sous-échantillonnage de la chrominance</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Taille</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Codec</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Luminosité de crête</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Débit</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Images clés</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>Images B</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Encodeur</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Filtre de réduction</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Fréquence d’images</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Minutage des images</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Dématriçage</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Son</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Dossier</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Tout convertir</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ouvrir le dossier</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Tout annuler</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Vider la file d’attente</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Image précédente (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Image suivante (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Enregistrer l’image en DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Langue du système</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Rechercher des mises à jour…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>À propos d’orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>À propos de Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Ouvrir le dossier des journaux</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>L’aperçu n’est pas disponible sur cet ordinateur : %1. La conversion s’exécute sur le processeur (plus lente).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Pause (Espace)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Lecture (Espace)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Image endommagée %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Image endommagée %1 (%2 tranches sur %3)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Images perdues : %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Image perdue</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>État des images : vert = correcte, orange = endommagée, rouge = perdue, gris = non vérifiée</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>La version %1 est disponible</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Nouveautés</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Plus tard</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Arrêtez d’abord la conversion</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Masquer pendant une semaine</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Mettre à jour orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Nouveautés</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installer</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>La version %1 est disponible</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Vous avez la version %1. Taille du téléchargement : %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Recherche de mises à jour…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Vous avez la dernière version : %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Impossible de rechercher des mises à jour</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Impossible de joindre le serveur orvistudio. Vérifiez la connexion Internet.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Une erreur s’est produite (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Téléchargement : %1 sur %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Vérification du fichier téléchargé…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Fermez les programmes Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Fermez Adobe Premiere Pro, Media Encoder et After Effects. L’importateur ne peut pas être remplacé tant qu’ils sont ouverts. La mise à jour reprendra dès leur fermeture.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Encore ouverts : %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>La version %1 est prête à être installée</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Le convertisseur va se fermer, se mettre à jour et se rouvrir.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Le système vous demandera l’autorisation d’apporter des modifications.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Arrêtez d’abord la conversion</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Le téléchargement n’a pas abouti. Vérifiez la connexion Internet et réessayez.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>Le fichier téléchargé n’a pas passé la vérification et a été supprimé.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Téléchargez plutôt le programme d’installation depuis %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Le système n’a pas autorisé l’installation. Rien n’a été modifié.</translation>
    </message>
</context>
</TS>

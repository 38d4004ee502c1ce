-- Tables that production creates elsewhere and this service reads and writes.
-- Needed by local runs and tests only; the service never creates or alters them.

CREATE TABLE IF NOT EXISTS `user` (
  `id` int NOT NULL AUTO_INCREMENT,
  `created_at` datetime DEFAULT NULL,
  `updated_at` datetime DEFAULT NULL,
  `deleted_at` datetime DEFAULT NULL,
  `username` varchar(64) DEFAULT NULL COMMENT '''用户名称''',
  `open_id` varchar(255) DEFAULT NULL COMMENT '''用户唯一标识''',
  `avatar_id` varchar(32) DEFAULT NULL COMMENT '''头像图片uuid''',
  `tags` json DEFAULT NULL COMMENT '''用户标签,json格式''',
  `persona` json DEFAULT NULL COMMENT '''用户个性化数据,json格式''',
  PRIMARY KEY (`id`),
  KEY `idx_user_deleted_at` (`deleted_at`),
  KEY `idx_user_open_id` (`open_id`)
);

CREATE TABLE IF NOT EXISTS `character` (
  `id` int NOT NULL AUTO_INCREMENT COMMENT '''角色ID''',
  `voice_id` int DEFAULT NULL COMMENT '''声音ID''',
  `avatar_id` varchar(32) NOT NULL COMMENT '''角色头像的uuid''',
  `background_ids` varchar(255) NOT NULL COMMENT '''聊天背景图集合，逗号分隔，元素是背景图的uuid''',
  `name` varchar(32) NOT NULL COMMENT '''角色名称''',
  `wakeup_words` varchar(255) NOT NULL,
  `world_scenario` mediumtext NOT NULL,
  `description` mediumtext NOT NULL,
  `emojis` json NOT NULL,
  `dialogues` mediumtext NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE IF NOT EXISTS `user_characters` (
  `id` int NOT NULL AUTO_INCREMENT COMMENT '''角色ID''',
  `user_id` int DEFAULT NULL COMMENT '''关联的用户ID''',
  `character_id` int DEFAULT NULL COMMENT '''关联的角色ID''',
  `persona` json DEFAULT NULL COMMENT '''个性化配置''',
  PRIMARY KEY (`id`),
  KEY `idx_user_characters_user_id` (`user_id`)
);
